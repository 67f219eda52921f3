/*
 * Tests whether text is a URI and counts the characters of UTF-8 text, in forward scans over views
 * that allocate nothing and share no state. IsURI drops the fragment, sets the query aside and
 * finds the scheme; what follows goes to ValidAuthority and ValidEscapes. ValidAuthority in turn
 * cuts off userinfo and port and leaves the character checks to ValidComponent and ValidPort.
 * CountCharacters rests on SequenceLength alone.
 */
#include "lib/validate/rules.hpp"

#include "lib/text/ascii.hpp"

namespace validate {
namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The length of the valid UTF-8 sequence at the start of `s`, or 0.
std::size_t SequenceLength(std::string_view s) noexcept {
  // Reads unchecked, so `s` must not be empty and a later byte may be read only after
  // continuation() has confirmed it exists.
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto continuation = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  unsigned char lead = b(0);
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could only encode values below 0x80, which take one
  // byte.
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (!continuation(1) || !continuation(2)) return 0;
    if (lead == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (lead == 0xED && b(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
    if (lead == 0xF0 && b(1) < 0x90) return 0;   // overlong
    if (lead == 0xF4 && b(1) >= 0x90) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

// Every "%" starts a two-hex-digit escape.
bool ValidEscapes(std::string_view s) noexcept {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    // "%4" fails here (0 + 2 >= 2), while "%41" has both digits in range.
    if (i + 2 >= s.size() || !text::IsHexDigit(s[i + 1]) || !text::IsHexDigit(s[i + 2]))
      return false;
    i += 2;
  }
  return true;
}

bool IsUnreservedOrSubDelim(char c) {
  if (IsAlpha(c) || IsDigit(c)) return true;
  for (char allowed : std::string_view("-._~!$&'()*+,;=")) {
    if (c == allowed) return true;
  }
  return false;
}

// A run of allowed characters and escapes; bytes of UTF-8 (non-ASCII) are allowed
// too, so internationalised names written as they are pass.
bool ValidComponent(std::string_view s, std::string_view alsoAllowed) noexcept {
  // Must come first: the loop below lets each "%" through on the strength of it.
  if (!ValidEscapes(s)) return false;
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80 || c == '%' || IsUnreservedOrSubDelim(c)) continue;
    if (alsoAllowed.find(c) == std::string_view::npos) return false;
  }
  return true;
}

// An empty port passes, so "host:" is accepted.
bool ValidPort(std::string_view port) noexcept {
  for (char c : port) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

// userinfo "@" host [":" port]; the host may be empty or an IP literal in brackets.
bool ValidAuthority(std::string_view authority) noexcept {
  // With the last "@" as the separator, "a@b@c" yields the userinfo "a@b", which ValidComponent
  // refuses.
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    if (!ValidComponent(authority.substr(0, at), ":")) return false;
    authority.remove_prefix(at + 1);
  }
  if (authority.starts_with('[')) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    // For "[::1]:80" `close` is 4, so this walks "::1" and leaves ":80" as the rest.
    for (char c : authority.substr(1, close - 1)) {
      if (!text::IsHexDigit(c) && c != ':' && c != '.' && c != '%') return false;
    }
    std::string_view rest = authority.substr(close + 1);
    if (rest.empty()) return true;
    return rest.front() == ':' && ValidPort(rest.substr(1));
  }
  std::size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos) {
    if (!ValidPort(authority.substr(colon + 1))) return false;
    authority = authority.substr(0, colon);
  }
  return ValidComponent(authority, "");
}

}  // namespace

std::size_t CountCharacters(std::string_view text) noexcept {
  std::size_t count = 0;
  while (!text.empty()) {
    std::size_t length = SequenceLength(text);
    // An ill-formed byte counts as one character, which also keeps the loop advancing.
    text.remove_prefix(length == 0 ? 1 : length);
    ++count;
  }
  return count;
}

bool IsURI(std::string_view text) noexcept {
  text = text.substr(0, text.find('#'));
  if (text.empty()) return false;
  // Runs before the query is cut off, so control bytes are refused there too.
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  if (text == "*") return true;
  // Everything from "?" on is the query, which is not tested.
  std::string_view rest = text.substr(0, text.find('?'));
  // "//host/x" also ends here and is tested as a path, without ValidAuthority.
  if (rest.starts_with('/')) return ValidEscapes(rest);

  // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
  if (!IsAlpha(text.front())) return false;
  // `rest` is not empty here: text starting with "?" has just failed the letter test.
  std::size_t i = 1;
  while (i < rest.size() && (IsAlpha(rest[i]) || IsDigit(rest[i]) || rest[i] == '+' ||
                             rest[i] == '-' || rest[i] == '.')) {
    ++i;
  }
  if (i == rest.size() || rest[i] != ':') return false;  // no scheme: a relative reference
  rest.remove_prefix(i + 1);
  if (!rest.starts_with('/')) return true;  // opaque: "mailto:a@b", "data:image/png;base64,..."
  if (!rest.starts_with("//")) return ValidEscapes(rest);
  rest.remove_prefix(2);
  std::size_t slash = rest.find('/');
  if (!ValidAuthority(rest.substr(0, slash))) return false;
  return slash == std::string_view::npos || ValidEscapes(rest.substr(slash));
}

}  // namespace validate
