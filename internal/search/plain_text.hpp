// The readable text of an article body stored as HTML.
#pragma once

#include <string>
#include <string_view>

namespace search {

// The text a reader sees in `html`: tags dropped (the contents of script and
// style elements too), comments dropped, character references decoded, runs
// of white space made one blank, no blank at either end. A tag separates
// words unless it only formats text inside a line (b, em, code, a, span, ...),
// so "<p>one</p><p>two</p>" gives "one two" and "<b>Go</b>lang" "Golang". Code
// stays as its words. A "<" that starts no tag, an unknown or unterminated
// reference and ill-formed UTF-8 are kept as they are.
std::string PlainText(std::string_view html);

}  // namespace search
