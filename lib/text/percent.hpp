// Percent-decoding of the parts of a request path, as UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace text {

// Appends `raw` (one path segment as received) to `out` with every "%XX" escape
// decoded; "+" stays "+". False when an escape is not "%" plus two hex digits or
// when the decoded text is not well-formed UTF-8; `out` then holds what it held
// before. Allocates only when `out` must grow.
bool AppendPercentDecoded(std::string& out, std::string_view raw);

}  // namespace text
