// A small HTML reader for indexing: tags, comments and character references; no tree is built.
#include "internal/search/plain_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <utility>

#include "lib/text/ascii.hpp"
#include "lib/text/utf8.hpp"

namespace search {
namespace {

// Elements that format text inside a line: their tags join the words around them.
constexpr std::array<std::string_view, 22> kInline = {
    "a",   "abbr", "b", "bdi", "bdo",  "cite",  "code", "data",   "dfn", "em",  "i",
    "kbd", "mark", "q", "s",   "samp", "small", "span", "strong", "sub", "sup", "u"};

// The named references an article body is likely to hold; others stay as written.
constexpr std::array<std::pair<std::string_view, char32_t>, 40> kNamed = {{
    {"amp", U'&'},        {"lt", U'<'},          {"gt", U'>'},          {"quot", U'"'},
    {"apos", U'\''},      {"nbsp", U' '},        {"ndash", U'\u2013'},  {"mdash", U'\u2014'},
    {"laquo", U'\u00AB'}, {"raquo", U'\u00BB'},  {"hellip", U'\u2026'}, {"copy", U'\u00A9'},
    {"reg", U'\u00AE'},   {"trade", U'\u2122'},  {"bull", U'\u2022'},   {"middot", U'\u00B7'},
    {"lsquo", U'\u2018'}, {"rsquo", U'\u2019'},  {"ldquo", U'\u201C'},  {"rdquo", U'\u201D'},
    {"sbquo", U'\u201A'}, {"bdquo", U'\u201E'},  {"times", U'\u00D7'},  {"divide", U'\u00F7'},
    {"minus", U'\u2212'}, {"plusmn", U'\u00B1'}, {"deg", U'\u00B0'},    {"sect", U'\u00A7'},
    {"para", U'\u00B6'},  {"shy", U'\u00AD'},    {"larr", U'\u2190'},   {"rarr", U'\u2192'},
    {"le", U'\u2264'},    {"ge", U'\u2265'},     {"ne", U'\u2260'},     {"asymp", U'\u2248'},
    {"infin", U'\u221E'}, {"euro", U'\u20AC'},   {"thinsp", U'\u2009'}, {"prime", U'\u2032'},
}};

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Appends the UTF-8 form of `c`, U+FFFD for NUL and for what is no scalar value.
void AppendUtf8(std::string& out, std::uint32_t c) {
  const bool scalar = c != 0 && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
  text::AppendCodePoint(out, scalar ? static_cast<text::CodePoint>(c) : 0xFFFD);
}

// Writes text with white space made single blanks; a separator between words
// is asked for with Break() and written only before the next text.
class Output {
 public:
  explicit Output(std::size_t capacity) { out_.reserve(capacity); }

  void Char(char c) {
    if (IsAsciiSpace(c)) {
      Break();
      return;
    }
    if (pendingBreak_ && !out_.empty()) out_ += ' ';
    pendingBreak_ = false;
    out_ += c;
  }
  void Text(std::string_view text) {
    for (char c : text) Char(c);
  }
  void Break() { pendingBreak_ = true; }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
  bool pendingBreak_ = false;
};

// Reads the character reference at html[at] == '&'; the decoded text and the
// length read, or nothing when it is no reference this reader knows.
std::optional<std::pair<std::string, std::size_t>> Reference(std::string_view html,
                                                             std::size_t at) {
  const std::size_t semicolon = html.find(';', at + 1);
  if (semicolon == std::string_view::npos || semicolon - at > 12) return std::nullopt;
  const std::string_view name = html.substr(at + 1, semicolon - at - 1);
  std::string decoded;
  if (name.size() >= 2 && name[0] == '#') {
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    std::uint32_t value = 0;
    const auto [end, ec] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
    if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size())
      return std::nullopt;
    AppendUtf8(decoded, value == 0xA0 ? U' ' : value);
  } else {
    const auto* found = std::find_if(kNamed.begin(), kNamed.end(),
                                     [&](const auto& entry) { return entry.first == name; });
    if (found == kNamed.end()) return std::nullopt;
    AppendUtf8(decoded, found->second);
  }
  return std::pair{std::move(decoded), semicolon - at + 1};
}

// The end of the tag that starts at html[at] == '<' (the index after its
// '>'), honouring quoted attribute values; html.size() when it never ends.
std::size_t TagEnd(std::string_view html, std::size_t at) {
  char quote = 0;
  for (std::size_t i = at + 1; i < html.size(); ++i) {
    const char c = html[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return html.size();
}

// The index after the end tag of a raw-text element (script, style) whose
// contents start at `from`.
std::size_t RawTextEnd(std::string_view html, std::size_t from, std::string_view name) {
  for (std::size_t i = html.find("</", from); i != std::string_view::npos;
       i = html.find("</", i + 2)) {
    if (text::EqualsIgnoreCase(html.substr(i + 2, name.size()), name)) return TagEnd(html, i);
  }
  return html.size();
}

}  // namespace

std::string PlainText(std::string_view html) {
  Output out(html.size());
  std::size_t i = 0;
  while (i < html.size()) {
    const char c = html[i];
    if (c == '&') {
      if (auto reference = Reference(html, i)) {
        out.Text(reference->first);
        i += reference->second;
        continue;
      }
      out.Char(c);
      ++i;
      continue;
    }
    if (c != '<' || i + 1 >= html.size()) {
      out.Char(c);
      ++i;
      continue;
    }
    const char next = html[i + 1];
    if (html.substr(i, 4) == "<!--") {
      const std::size_t end = html.find("-->", i + 4);
      i = end == std::string_view::npos ? html.size() : end + 3;
      out.Break();
      continue;
    }
    const bool closing = next == '/';
    const std::size_t nameStart = i + (closing ? 2 : 1);
    if (next == '!' || next == '?') {
      i = TagEnd(html, i);
      out.Break();
      continue;
    }
    if (nameStart >= html.size() || !IsAsciiLetter(html[nameStart])) {
      out.Char(c);  // a "<" that starts no tag
      ++i;
      continue;
    }
    std::size_t nameEnd = nameStart;
    while (nameEnd < html.size() &&
           (IsAsciiLetter(html[nameEnd]) || (html[nameEnd] >= '0' && html[nameEnd] <= '9'))) {
      ++nameEnd;
    }
    std::string name(html.substr(nameStart, nameEnd - nameStart));
    text::LowerInPlace(name);
    i = TagEnd(html, i);
    if (!closing && (name == "script" || name == "style")) i = RawTextEnd(html, i, name);
    if (std::find(kInline.begin(), kInline.end(), name) == kInline.end()) out.Break();
  }
  return out.Take();
}

}  // namespace search
