// UTF-8 decoding and the Unicode character properties the blog needs, through ICU. The rest of the
// tree includes this header instead of ICU's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace text {

// A decoded code point, or a negative value for an ill-formed sequence.
using CodePoint = std::int32_t;

// Decodes the code point at `offset` and moves `offset` past it; past the ill-formed bytes
// (at least one) when the sequence is broken.
CodePoint NextCodePoint(std::string_view s, std::size_t& offset) noexcept;

// Decodes the code point that ends at `offset`, not reaching before `start`, and moves `offset`
// back to its first byte.
CodePoint PreviousCodePoint(std::string_view s, std::size_t start, std::size_t& offset) noexcept;

// Unicode White_Space.
bool IsWhiteSpace(CodePoint c) noexcept;

// A letter, mark, number, punctuation, symbol or the plain space.
bool IsPrintable(CodePoint c) noexcept;

// Upper-cases the first code point (simple case mapping); ill-formed text is left as it is.
void UpperFirst(std::string& s);

}  // namespace text
