// Text made fit for an XML document.
#pragma once

#include <string>
#include <string_view>

namespace helpers {

// `text` with every character that XML 1.0 does not allow (control characters
// other than tab, line feed and carriage return, U+FFFE, U+FFFF) and every
// ill-formed UTF-8 sequence replaced by U+FFFD. HTML escaping of the result
// then gives well-formed XML text and attribute values; one such character
// in a stored title would otherwise make a feed reader refuse the whole feed.
std::string XmlText(std::string_view text);

}  // namespace helpers
