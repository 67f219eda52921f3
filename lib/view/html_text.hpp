// Escaping for code that builds trusted HTML out of texts, byte for byte as templates escape.
#pragma once

#include <string>
#include <string_view>

namespace view {

// Appends `text` escaped as {{ }} escapes a text it inserts in HTML text, so
// that a TrustedHtml built from escaped pieces reads as the same template
// written with those pieces would.
void AppendHtmlText(std::string& out, std::string_view text);

}  // namespace view
