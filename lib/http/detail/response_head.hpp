// Writes the status line and header block of a response, with the Date header cached per second.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "lib/http/detail/request_state.hpp"

namespace http {

// The reason phrase of a status code ("Not Found"); "Unknown Status Code" for others.
std::string_view ReasonPhrase(int status) noexcept;

// 1xx, 204 and 304 responses carry neither a body nor Content-Length.
inline bool StatusAllowsBody(int status) noexcept {
  return !(status < 200 || status == 204 || status == 304);
}

// "Sun, 06 Nov 1994 08:49:37 GMT" for `seconds` since the epoch, in `out` (29 bytes).
void FormatHttpDate(std::time_t seconds, char (&out)[29]) noexcept;

// The Date header value for now. Formatted at most once a second per thread;
// the view stays valid on this thread until the next call.
std::string_view CurrentHttpDate() noexcept;

struct HeadOptions {
  bool keepAlive = true;
  // An HTTP/1.0 client that asked for keep-alive is told it was granted.
  bool announceKeepAlive = false;
  // Added to the answer unless it sets a header of the same name: `answer`
  // always, `html` when its Content-Type is text/html. May be null.
  const HeaderList* answerHeaders = nullptr;
  const HeaderList* htmlHeaders = nullptr;
};

// Appends the head of `response` to `out`: "HTTP/1.1" status line, Date, the
// headers set in order (Content-Type defaulting to plain UTF-8 text, any
// Content-Length replaced by `bodyLength`), the added headers of `options`,
// and Connection when needed.
void AppendResponseHead(const detail::RequestState& response, std::size_t bodyLength,
                        HeadOptions options, std::string& out);

}  // namespace http
