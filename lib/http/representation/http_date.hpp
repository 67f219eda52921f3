// HTTP dates (RFC 9110): formatting for Last-Modified, parsing for If-Modified-Since.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace http::representation {

// "Sun, 06 Nov 1994 08:49:37 GMT" for the given seconds since the epoch (UTC).
std::string FormatHttpDate(std::time_t seconds);

// Accepts the preferred IMF-fixdate and the obsolete RFC 850 and asctime forms;
// nothing for any other text or an impossible date.
std::optional<std::time_t> ParseHttpDate(std::string_view text);

// True when a request carrying If-Modified-Since `header` may be answered with
// 304 for a file modified at `modified` (compared in whole seconds). An empty
// or unreadable header never allows it.
bool NotModifiedSince(std::string_view header, std::time_t modified);

}  // namespace http::representation
