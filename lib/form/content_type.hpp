// Reading header values of the form `type/subtype; name=value; name="quoted value"`, as
// Content-Type and a multipart part's Content-Disposition are written.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace form {

// The text before the first ";", trimmed and lower-cased: " Multipart/Form-Data ; boundary=x"
// gives "multipart/form-data", "form-data; name=x" gives "form-data".
std::string MediaType(std::string_view headerValue);

// The value of the parameter `name` (compared ignoring case) after the media type, or nullopt
// when there is none. A quoted value may hold ";" and backslash escapes and loses its quotes;
// one whose quote is never closed runs to the end of the header value.
std::optional<std::string> HeaderParameter(std::string_view headerValue, std::string_view name);

// The boundary parameter of a multipart Content-Type, empty when absent.
std::string MultipartBoundary(std::string_view contentType);

}  // namespace form
