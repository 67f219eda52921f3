// Reading a Content-Type header value.
#pragma once

#include <string>
#include <string_view>

namespace form {

// The media type, lower-cased and trimmed, with a "+suffix" subtype folded into
// its main type: "Application/VND.api+JSON; charset=x" gives "application/json".
std::string MediaType(std::string_view contentType);

// The value of the boundary parameter (quotes removed), empty when absent.
// The result views into `contentType`.
std::string_view MultipartBoundary(std::string_view contentType);

}  // namespace form
