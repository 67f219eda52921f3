// The checks behind the validation rules, on UTF-8 texts.
#pragma once

#include <cstddef>
#include <string_view>

namespace validate {

// Unicode code points of a UTF-8 text; each byte that does not start a valid
// sequence (stray continuation, overlong form, surrogate, beyond U+10FFFF, cut off)
// counts as one.
std::size_t CountCharacters(std::string_view text) noexcept;

// An HTTP request target, after cutting the text at its first "#": "*"; an absolute
// URI with a scheme, whose authority (after "//") must be well-formed with an optional
// numeric port and whose path escapes must be valid (a scheme followed by anything
// else than "/" is accepted as it is); or an absolute path "/...". Empty texts,
// relative references, ASCII control characters and a leading ":" fail. The query
// (after "?") is not tested.
bool IsURI(std::string_view text) noexcept;

}  // namespace validate
