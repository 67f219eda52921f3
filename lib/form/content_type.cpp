/*
 * Splits a header value into its media type and its parameters. MediaType takes the text before
 * the first ";", HeaderParameter walks the pieces after it until a name matches, and
 * MultipartBoundary is that walk for one name. The results are owned strings, so they may outlive
 * the header.
 */
#include "lib/form/content_type.hpp"

#include "lib/text/ascii.hpp"

namespace form {

std::string MediaType(std::string_view headerValue) {
  std::string type(text::TrimBlanks(headerValue.substr(0, headerValue.find(';'))));
  text::LowerInPlace(type);
  return type;
}

std::optional<std::string> HeaderParameter(std::string_view headerValue, std::string_view name) {
  std::size_t i = headerValue.find(';');
  while (i != std::string_view::npos && i < headerValue.size()) {
    ++i;
    std::size_t eq = headerValue.find_first_of("=;", i);
    if (eq == std::string_view::npos) return std::nullopt;
    if (headerValue[eq] == ';') {  // a parameter without a value
      i = eq;
      continue;
    }
    std::string_view key = text::TrimBlanks(headerValue.substr(i, eq - i));
    std::size_t j = eq + 1;
    while (j < headerValue.size() && (headerValue[j] == ' ' || headerValue[j] == '\t')) ++j;
    std::string value;
    if (j < headerValue.size() && headerValue[j] == '"') {
      for (++j; j < headerValue.size() && headerValue[j] != '"'; ++j) {
        // Steps over the backslash and keeps the next character, so an escaped quote does not end
        // the value.
        if (headerValue[j] == '\\' && j + 1 < headerValue.size()) ++j;
        value += headerValue[j];
      }
      // Searching on from the closing quote skips any ";" inside the quotes.
      j = headerValue.find(';', j);
    } else {
      std::size_t end = headerValue.find(';', j);
      value = std::string(
          text::TrimBlanks(headerValue.substr(j, end == std::string_view::npos ? end : end - j)));
      j = end;
    }
    // The first parameter of that name wins.
    if (text::EqualsIgnoreCase(key, name)) return value;
    i = j;
  }
  return std::nullopt;
}

std::string MultipartBoundary(std::string_view contentType) {
  return HeaderParameter(contentType, "boundary").value_or(std::string());
}

}  // namespace form
