// The engine's own HTML text escaping, offered outside it.
#include "lib/view/html_text.hpp"

#include "lib/view/escape.hpp"

namespace view {

void AppendHtmlText(std::string& out, std::string_view text) {
  detail::AppendHtmlEscaped(out, text);
}

}  // namespace view
