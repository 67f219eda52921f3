/*
 * Finds the first non-empty value of a named form field, in URL-encoded text or in a multipart
 * body. URL-encoded pairs are cut apart first and decoded afterwards, so an escaped "&" or "="
 * stays part of its name or value. Multipart bodies go through the parser in lib/form, and a
 * missing or empty field gives nullopt in both.
 */
#include "lib/http/form_data.hpp"

#include "lib/form/content_type.hpp"
#include "lib/form/multipart.hpp"
#include "lib/text/ascii.hpp"

namespace http {
std::string DecodeFormComponent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (const int byte = text::PercentByte(text, i); byte >= 0) {
      out += static_cast<char>(byte);
      // With the loop's own step this passes the three characters of an escape such as "%2F".
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> FindUrlEncodedValue(std::string_view text, std::string_view name) {
  while (!text.empty()) {
    std::size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    // Moves on before the pair is judged, so each `continue` below makes progress.
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    std::string_view rawName = pair.substr(0, eq);
    std::string_view rawValue =
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (rawValue.empty()) continue;
    if (DecodeFormComponent(rawName) != name) continue;
    std::string value = DecodeFormComponent(rawValue);
    if (!value.empty()) return value;
  }
  return std::nullopt;
}

std::string MediaType(std::string_view contentType) {
  std::string out(text::TrimBlanks(contentType.substr(0, contentType.find(';'))));
  text::LowerInPlace(out);
  return out;
}

std::string_view MultipartBoundary(std::string_view contentType) {
  return form::MultipartBoundary(contentType);
}

std::optional<std::string> FindMultipartValue(std::string_view body, std::string_view boundary,
                                              std::string_view name) {
  auto parts = form::ParseMultipart(body, boundary);
  // A body that cannot be parsed looks the same as an absent field.
  if (!parts) return std::nullopt;
  for (const form::Part& part : *parts) {
    if (!part.isFile && part.name == name && !part.content.empty())
      return std::string(part.content);
  }
  return std::nullopt;
}

}  // namespace http
