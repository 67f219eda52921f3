// Decodes response bodies sent with a content coding, for tests that read them back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace testsupport {

// `body` decoded from `coding` ("gzip", "br", "zstd"; "" or "identity": as it is);
// nothing when the body does not decode or the coding is unknown.
std::optional<std::string> Decode(std::string_view coding, std::string_view body);

}  // namespace testsupport
