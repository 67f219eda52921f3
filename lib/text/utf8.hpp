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

// A letter or mark of any script, or a decimal digit: what a word of any language is made of.
bool IsWordCharacter(CodePoint c) noexcept;

// The simple lower-case mapping of a code point (itself when it has none).
CodePoint ToLower(CodePoint c) noexcept;

// Appends `c` encoded as UTF-8; nothing for a negative value or a surrogate.
void AppendCodePoint(std::string& out, CodePoint c);

// True when every byte sequence of `s` is well-formed UTF-8.
bool IsValid(std::string_view s) noexcept;

// Upper-cases the first code point (simple case mapping); ill-formed text is left as it is.
void UpperFirst(std::string& s);

}  // namespace text
