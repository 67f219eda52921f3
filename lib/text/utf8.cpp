/*
 * Wraps ICU's UTF-8 macros and character data behind plain functions on string views and strings.
 * A negative code point stands for ill-formed input throughout: the decoders return it, and the
 * property tests, ToLower and the encoder each handle it before asking ICU. IsValid and UpperFirst
 * build on NextCodePoint.
 */
#include "lib/text/utf8.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace text {
namespace {

// ICU's macros expect unsigned bytes, while char may be signed.
const std::uint8_t* Bytes(std::string_view s) noexcept {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

}  // namespace

// `offset` must be below the size: U8_NEXT reads the first byte without a check.
CodePoint NextCodePoint(std::string_view s, std::size_t& offset) noexcept {
  const auto* bytes = Bytes(s);
  auto i = static_cast<std::int32_t>(offset);
  const auto length = static_cast<std::int32_t>(s.size());
  UChar32 c;
  U8_NEXT(bytes, i, length, c);
  offset = static_cast<std::size_t>(i);
  return c;
}

// `offset` must be above `start`, as U8_PREV steps back before it looks.
CodePoint PreviousCodePoint(std::string_view s, std::size_t start, std::size_t& offset) noexcept {
  const auto* bytes = Bytes(s);
  auto i = static_cast<std::int32_t>(offset);
  UChar32 c;
  U8_PREV(bytes, static_cast<std::int32_t>(start), i, c);
  offset = static_cast<std::size_t>(i);
  return c;
}

bool IsWhiteSpace(CodePoint c) noexcept { return c >= 0 && u_isUWhiteSpace(c); }

// The plain space is admitted by itself because separators are not in the mask; a no-break space
// is therefore not printable.
bool IsPrintable(CodePoint c) noexcept {
  if (c == ' ') return true;
  if (c < 0) return false;
  constexpr std::uint32_t kPrintable =
      U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK;
  return (U_GET_GC_MASK(c) & kPrintable) != 0;
}

bool IsWordCharacter(CodePoint c) noexcept {
  if (c < 0) return false;
  // Only decimal digits of the number categories count, so a Roman numeral sign is no word
  // character.
  constexpr std::uint32_t kWord = U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK;
  return (U_GET_GC_MASK(c) & kWord) != 0;
}

CodePoint ToLower(CodePoint c) noexcept { return c < 0 ? c : u_tolower(c); }

void AppendCodePoint(std::string& out, CodePoint c) {
  if (c < 0 || c > 0x10FFFF || U_IS_SURROGATE(c)) return;
  std::uint8_t encoded[U8_MAX_LENGTH];
  std::int32_t length = 0;
  UBool failed = false;
  U8_APPEND(encoded, length, U8_MAX_LENGTH, c, failed);
  if (!failed) out.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
}

bool IsValid(std::string_view s) noexcept {
  // The loop ends because each call moves `offset` by at least one byte.
  for (std::size_t offset = 0; offset < s.size();) {
    if (NextCodePoint(s, offset) < 0) return false;
  }
  return true;
}

void UpperFirst(std::string& s) {
  if (s.empty()) return;
  std::size_t offset = 0;
  // Four bytes are the longest UTF-8 sequence, so the rest of the string need not be seen.
  const CodePoint c =
      NextCodePoint(std::string_view(s).substr(0, std::min<std::size_t>(s.size(), 4)), offset);
  if (c < 0) return;
  const UChar32 upper = u_toupper(c);
  if (upper == c) return;
  std::uint8_t encoded[U8_MAX_LENGTH];
  std::int32_t encodedLength = 0;
  UBool failed = false;
  U8_APPEND(encoded, encodedLength, U8_MAX_LENGTH, upper, failed);
  if (failed) return;
  // `offset` is now the byte length of the old character. The new one may differ in length: "ı"
  // takes two bytes, its upper case "I" one.
  s.replace(0, offset, reinterpret_cast<const char*>(encoded),
            static_cast<std::size_t>(encodedLength));
}

}  // namespace text
