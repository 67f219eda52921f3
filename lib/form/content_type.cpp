#include "lib/form/content_type.hpp"

#include "lib/text/ascii.hpp"

namespace form {

std::string MediaType(std::string_view contentType) {
  std::string type(text::TrimBlanks(contentType.substr(0, contentType.find(';'))));
  text::LowerInPlace(type);
  // "application/vnd.blog+json" counts as "application/json".
  std::size_t slash = type.find('/');
  std::size_t plus = type.rfind('+');
  if (slash != std::string::npos && plus != std::string::npos && plus > slash) {
    type.erase(slash + 1, plus + 1 - (slash + 1));
  }
  return type;
}

std::string_view MultipartBoundary(std::string_view contentType) {
  std::size_t pos = 0;
  while ((pos = contentType.find(';', pos)) != std::string_view::npos) {
    ++pos;
    std::string_view rest = text::TrimBlanks(contentType.substr(pos));
    if (rest.size() < 9 || !text::EqualsIgnoreCase(rest.substr(0, 8), "boundary")) continue;
    std::string_view value = text::TrimBlanks(rest.substr(8));
    if (value.empty() || value.front() != '=') continue;
    value = text::TrimBlanks(value.substr(1));
    if (!value.empty() && value.front() == '"') {
      std::size_t close = value.find('"', 1);
      return close == std::string_view::npos ? std::string_view() : value.substr(1, close - 1);
    }
    return text::TrimBlanks(value.substr(0, value.find(';')));
  }
  return {};
}

}  // namespace form
