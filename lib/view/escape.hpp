// Writers that escape an inserted value for the HTML context chosen at parse time.
#pragma once

#include <string>
#include <string_view>

#include "lib/view/program.hpp"
#include "lib/view/ref.hpp"

namespace view::detail {

// What unsafe URLs and CSS values are replaced with.
inline constexpr std::string_view kBlockedUrl = "about:invalid#blocked";
inline constexpr std::string_view kBlockedCss = "blocked";

// Appends `value` to `out` escaped as `escaping` says. Returns false, writing
// nothing, for a list or map outside JavaScript: they have no HTML form.
bool WriteEscaped(std::string& out, const Escaping& escaping, const Ref& value);

// Appends `text` escaped as HTML text.
void AppendHtmlEscaped(std::string& out, std::string_view text);

// Appends `text` escaped as HTML text, except that each exact "<br>" stays a line break.
void AppendEscapedWithLineBreaks(std::string& out, std::string_view text);

}  // namespace view::detail
