/*
 * Turns escaped text back into plain bytes and tests bytes for valid UTF-8. Both decoders copy
 * ordinary characters through and stop with an empty optional at the first malformed escape, so a
 * caller gets a full result or none. Decoded percent escapes are raw bytes that need not form
 * UTF-8; IsUtf8 is the separate test for that.
 */
#include "fuzz/decode.hpp"

#include <charconv>
#include <cstdint>

namespace fuzzing {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The ranges pick one to four bytes: 0x20AC takes three, E2 82 AC. The caller has already capped
// code at 0x10FFFF, so the last branch needs no upper bound.
void AppendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | code >> 18);
    out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

std::optional<std::string> DecodeHtmlReferences(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}};
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    const std::string_view rest = text.substr(i + 1);
    bool named = false;
    for (const auto& [name, c] : kNamed) {
      if (rest.starts_with(name)) {
        out += c;
        // Leaves i on the semicolon, which the loop's own increment then skips: for "&lt;" at 0, i
        // becomes 3 and then 4.
        i += name.size();
        named = true;
        break;
      }
    }
    if (named) continue;
    if (!rest.starts_with('#')) return std::nullopt;
    const bool hex = rest.size() > 1 && (rest[1] == 'x' || rest[1] == 'X');
    const std::size_t start = hex ? 2 : 1;
    const std::size_t semicolon = rest.find(';');
    // Also refuses a reference without digits, such as "&#;" or "&#x;", where the semicolon sits
    // right at start.
    if (semicolon == std::string_view::npos || semicolon <= start) return std::nullopt;
    std::uint32_t code = 0;
    const char* first = rest.data() + start;
    const char* last = rest.data() + semicolon;
    const auto [end, ec] = std::from_chars(first, last, code, hex ? 16 : 10);
    // Stopping before last means a stray character, as in "&#12a;"; ec also reports a number too
    // large for 32 bits.
    if (ec != std::errc() || end != last || code > 0x10FFFF) return std::nullopt;
    AppendUtf8(out, code);
    i += semicolon + 1;
  }
  return out;
}

std::optional<std::string> DecodePercent(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size() || HexDigit(text[i + 1]) < 0 || HexDigit(text[i + 2]) < 0) {
      return std::nullopt;
    }
    out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
    i += 2;
  }
  return out;
}

bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      // Lead bytes C0 and C1 could only begin overlong forms, so two-byte sequences need no check
      // below.
      length = 2;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      code = c & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t j = 1; j < length; ++j) {
      const auto next = static_cast<unsigned char>(text[i + j]);
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3F);
    }
    // E0 80 80 has correct continuation bytes but yields 0, which fits in one byte, so it is
    // refused here.
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

}  // namespace fuzzing
