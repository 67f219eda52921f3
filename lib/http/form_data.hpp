// Lookups in URL-encoded and multipart/form-data texts, as used for form values
// (multipart bodies are read by lib/form, which the form binder shares).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace http {

// Decodes "%XX" escapes and "+" as a blank; a broken escape is kept as it is.
std::string DecodeFormComponent(std::string_view text);

// The decoded value of the first pair named `name` whose value is not empty,
// in a text like "a=1&b=2" (names are compared after decoding).
std::optional<std::string> FindUrlEncodedValue(std::string_view text, std::string_view name);

// The boundary parameter of a multipart Content-Type, empty when absent.
std::string_view MultipartBoundary(std::string_view contentType);

// The content of the first non-file part named `name` whose content is not
// empty, in a multipart/form-data body with the given boundary.
std::optional<std::string> FindMultipartValue(std::string_view body, std::string_view boundary,
                                              std::string_view name);

// The media type of a Content-Type value: the text before ";", trimmed and lowered.
std::string MediaType(std::string_view contentType);

}  // namespace http
