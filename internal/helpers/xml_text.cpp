// Replacement of the characters an XML document may not hold.
#include "internal/helpers/xml_text.hpp"

#include "lib/text/utf8.hpp"

namespace helpers {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The gaps between the ranges leave out the surrogates, U+FFFE and U+FFFF; U+007F is allowed.
bool IsXmlChar(text::CodePoint c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

}  // namespace

std::string XmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    // Moves `i` past what it read, which ends the loop; a negative result marks an ill-formed
    // sequence. An encoded surrogate yields three replacements, one per byte.
    const text::CodePoint c = text::NextCodePoint(text, i);
    if (c >= 0 && IsXmlChar(c)) {
      out.append(text.substr(start, i - start));
    } else {
      out.append(kReplacement);
    }
  }
  return out;
}

}  // namespace helpers
