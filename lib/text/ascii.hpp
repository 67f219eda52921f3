// ASCII case folding, blanks, hex digits and percent escapes. Only 'A'..'Z' fold; every other byte,
// UTF-8 included, stays as it is. Inline: header and route matching call these on every request.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

constexpr char ToLower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char ToUpper(char c) noexcept {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr void LowerInPlace(std::string& s) noexcept {
  for (char& c : s) c = ToLower(c);
}
constexpr void UpperInPlace(std::string& s) noexcept {
  for (char& c : s) c = ToUpper(c);
}

constexpr bool EqualsIgnoreCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ToLower(a[i]) != ToLower(b[i])) return false;
  }
  return true;
}

constexpr bool StartsWithIgnoreCase(std::string_view s, std::string_view prefix) noexcept {
  return s.size() >= prefix.size() && EqualsIgnoreCase(s.substr(0, prefix.size()), prefix);
}

// The value of a hex digit in either case, or -1 for any other byte.
constexpr int HexDigitValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr bool IsHexDigit(char c) noexcept { return HexDigitValue(c) >= 0; }

// The byte of the escape "%XX" starting at `at` in `s`, or -1 when no complete escape of two
// hex digits starts there.
constexpr int PercentByte(std::string_view s, std::size_t at) noexcept {
  if (at + 2 >= s.size() || s[at] != '%') return -1;
  const int high = HexDigitValue(s[at + 1]);
  const int low = HexDigitValue(s[at + 2]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// `s` without leading and trailing blanks and tabs (the optional white space of header values).
constexpr std::string_view TrimBlanks(std::string_view s) noexcept {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace text
