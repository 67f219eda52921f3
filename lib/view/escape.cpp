// Contextual escapers. Each writes straight into the output buffer; a URL or
// JavaScript value inside an attribute goes through the attribute escaper on the way.
#include "lib/view/escape.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "lib/text/ascii.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace view::detail {
namespace {

using Table = std::array<std::string_view, 256>;

constexpr Table MakeTable(bool unquoted) {
  Table t{};
  t['&'] = "&amp;";
  t['<'] = "&lt;";
  t['>'] = "&gt;";
  t['"'] = "&#34;";
  t['\''] = "&#39;";
  t['\0'] = "&#xfffd;";
  if (unquoted) {
    t['\t'] = "&#9;";
    t['\n'] = "&#10;";
    t['\f'] = "&#12;";
    t['\r'] = "&#13;";
    t[' '] = "&#32;";
    t['='] = "&#61;";
    t['`'] = "&#96;";
  }
  return t;
}

constexpr Table kQuotedTable = MakeTable(false);
constexpr Table kUnquotedTable = MakeTable(true);

// Bytes that a table replaces, for scanning clean runs with one load per byte.
using Marks = std::array<bool, 256>;

constexpr Marks MarksOf(const Table& t) {
  Marks m{};
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = !t[i].empty();
  return m;
}

constexpr Marks kQuotedMarks = MarksOf(kQuotedTable);
constexpr Marks kUnquotedMarks = MarksOf(kUnquotedTable);
constexpr Marks kNoMarks{};

// The position of the first byte at or after `i` that `marks` flags, or s.size().
inline std::size_t CleanEnd(std::string_view s, std::size_t i, const Marks& marks) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  for (; i + 4 <= n; i += 4) {
    if (marks[p[i]] | marks[p[i + 1]] | marks[p[i + 2]] | marks[p[i + 3]]) break;
  }
  while (i < n && !marks[p[i]]) ++i;
  return i;
}

#if defined(__SSE2__)
// The lanes of `v` that hold & < > " ' or NUL, as a bit mask.
inline unsigned QuotedHits(__m128i v) {
  const __m128i hit = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()), _mm_cmpeq_epi8(v, _mm_set1_epi8('"'))),
      // '&' | 1 == '\'' and '<' | 2 == '>'
      _mm_or_si128(_mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(0x01)), _mm_set1_epi8('\'')),
                   _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(0x02)), _mm_set1_epi8('>'))));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}

inline __m128i Load8Bytes(const char* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

inline __m128i Load4Bytes(const char* p) {
  int x;
  std::memcpy(&x, p, 4);
  return _mm_cvtsi32_si128(x);
}
#endif

// The same for the quoted-attribute set (& < > " ' NUL), sixteen bytes at a time:
// most inserted text is long runs of clean bytes.
inline std::size_t QuotedCleanEnd(std::string_view s, std::size_t i) {
#if defined(__SSE2__)
  const char* p = s.data();
  const std::size_t n = s.size();
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    if (const unsigned mask = QuotedHits(v); mask != 0) {
      return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
  }
  // The rest, shorter than 16 bytes, in one step: loads that overlap bytes
  // inside the text and never read past its end. Where two loads overlap, the
  // first one's lanes come first, so the lowest hit is still the first byte.
  const std::size_t rest = n - i;
  if (rest == 0) return n;
  if (n >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16));
    const unsigned mask = QuotedHits(v) >> (16 - rest);
    return mask != 0 ? i + static_cast<std::size_t>(__builtin_ctz(mask)) : n;
  }
  if (rest >= 8) {
    const unsigned mask = QuotedHits(_mm_unpacklo_epi64(Load8Bytes(p + i), Load8Bytes(p + n - 8)));
    if (mask == 0) return n;
    const auto k = static_cast<std::size_t>(__builtin_ctz(mask));
    return k < 8 ? i + k : n - 16 + k;
  }
  if (rest >= 4) {
    const unsigned mask =
        QuotedHits(_mm_unpacklo_epi32(Load4Bytes(p + i), Load4Bytes(p + n - 4))) & 0xffu;
    if (mask == 0) return n;
    const auto k = static_cast<std::size_t>(__builtin_ctz(mask));
    return k < 4 ? i + k : n - 8 + k;
  }
#endif
  return CleanEnd(s, i, kQuotedMarks);
}

void AppendWith(std::string& out, std::string_view s, const Table& table, const Marks& marks) {
  const bool quoted = &marks == &kQuotedMarks;
  std::size_t i = 0;
  for (;;) {
    const std::size_t end = quoted ? QuotedCleanEnd(s, i) : CleanEnd(s, i, marks);
    out.append(s.data() + i, end - i);
    if (end == s.size()) return;
    out.append(table[static_cast<unsigned char>(s[end])]);
    i = end + 1;
  }
}

// Where escaped output goes: straight into the buffer (script and style
// elements) or through attribute escaping.
struct RawSink {
  std::string& out;
  void Put(char c) { out.push_back(c); }
  void Put(std::string_view s) { out.append(s); }
  // Appends bytes that Flagged() does not mark.
  void PutClean(std::string_view s) { out.append(s); }
  const Marks& Flagged() const { return kNoMarks; }
  char Last() const { return out.empty() ? '\0' : out.back(); }
};

struct AttrSink {
  std::string& out;
  const Table& table;
  const Marks& marks;
  void Put(char c) {
    const std::string_view& rep = table[static_cast<unsigned char>(c)];
    if (rep.empty()) {
      out.push_back(c);
    } else {
      out.append(rep);
    }
  }
  void Put(std::string_view s) { AppendWith(out, s, table, marks); }
  void PutClean(std::string_view s) { out.append(s); }
  const Marks& Flagged() const { return marks; }
  char Last() const { return out.empty() ? '\0' : out.back(); }
};

constexpr char kHex[] = "0123456789ABCDEF";

// The text form of a scalar; lists and maps have none.
bool TextOf(const Ref& r, std::array<char, 24>& buffer, std::string_view& text) {
  switch (r.kind) {
    case Ref::Kind::Null: text = {}; return true;
    case Ref::Kind::Bool: text = r.number ? "true" : "false"; return true;
    case Ref::Kind::Int: {
      auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), r.number);
      text = std::string_view(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
      return true;
    }
    case Ref::Kind::Text:
    case Ref::Kind::Trusted:
    case Ref::Kind::LineBroken: text = r.text; return true;
    case Ref::Kind::List:
    case Ref::Kind::Map: return false;
  }
  return false;
}

constexpr bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Characters a URL may carry as they are: unreserved, reserved and '%'.
constexpr bool IsUrlChar(unsigned char c) {
  if (IsUnreserved(c)) {
    return true;
  }
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
    case '[':
    case ']':
    case '%': return true;
    default: return false;
  }
}

// A URL whose first segment has a colon names a scheme; only web and mail
// schemes may come from a value. Anything else before the colon, including
// white space or control characters that browsers would strip, blocks it.
// With `schemeOpen` literal text before the value may still be a scheme, so
// any colon in the value's first segment blocks it.
bool UrlAllowed(std::string_view s, bool schemeOpen) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == ':') {
      if (schemeOpen) {
        return false;
      }
      std::string_view scheme = s.substr(0, i);
      return text::EqualsIgnoreCase(scheme, "http") || text::EqualsIgnoreCase(scheme, "https") ||
             text::EqualsIgnoreCase(scheme, "mailto");
    }
    if (c == '/' || c == '?' || c == '#') {
      return true;
    }
  }
  return true;
}

// Inside CSS url(...) a URL must not carry quotes, parentheses, backslashes
// or white space, which would end the url() or the string around it.
constexpr bool IsCssUrlChar(unsigned char c) {
  if (IsUnreserved(c)) {
    return true;
  }
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '&':
    case '*':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
    case '%': return true;
    default: return false;
  }
}

// The bytes each kind of URL position percent-encodes.
template <bool (*Keep)(unsigned char)>
constexpr Marks EncodedBy() {
  Marks m{};
  for (std::size_t c = 0; c < m.size(); ++c) m[c] = !Keep(static_cast<unsigned char>(c));
  return m;
}

constexpr Marks kUrlEncoded = EncodedBy<IsUrlChar>();
constexpr Marks kQueryEncoded = EncodedBy<IsUnreserved>();
constexpr Marks kCssUrlEncoded = EncodedBy<IsCssUrlChar>();

constexpr Marks Either(const Marks& a, const Marks& b) {
  Marks m{};
  for (std::size_t c = 0; c < m.size(); ++c) m[c] = a[c] || b[c];
  return m;
}

// The bytes a URL writer cannot copy as they are, by URL position and sink:
// percent-encoded ones and those the attribute around changes.
struct UrlMarks {
  const Marks& encoded;
  const Marks& raw;
  const Marks& quoted;
  const Marks& unquoted;
  const Marks& For(const Marks& flagged) const {
    return &flagged == &kQuotedMarks ? quoted : &flagged == &kUnquotedMarks ? unquoted : raw;
  }
};

template <const Marks& Encoded>
struct UrlMarksOf {
  static constexpr Marks kQuoted = Either(Encoded, kQuotedMarks);
  static constexpr Marks kUnquoted = Either(Encoded, kUnquotedMarks);
  static constexpr UrlMarks kMarks{Encoded, Encoded, kQuoted, kUnquoted};
};

// Copies runs of bytes that need neither percent-encoding nor the sink's
// escaping in one append; runs of encoded bytes go out through a small buffer.
template <class Sink>
void WriteUrl(Sink& sink, std::string_view s, bool query, bool inCss) {
  const UrlMarks& marks = query   ? UrlMarksOf<kQueryEncoded>::kMarks
                          : inCss ? UrlMarksOf<kCssUrlEncoded>::kMarks
                                  : UrlMarksOf<kUrlEncoded>::kMarks;
  const Marks& encoded = marks.encoded;
  const Marks& special = marks.For(sink.Flagged());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const std::size_t end = CleanEnd(s, i, special);
    if (end > i) sink.PutClean(s.substr(i, end - i));
    i = end;
    char buffer[96];
    std::size_t length = 0;
    for (; i < n && special[p[i]]; ++i) {
      const unsigned char c = p[i];
      if (!encoded[c]) {
        sink.PutClean(std::string_view(buffer, length));
        length = 0;
        sink.Put(static_cast<char>(c));
        continue;
      }
      buffer[length++] = '%';
      buffer[length++] = kHex[c >> 4];
      buffer[length++] = kHex[c & 15];
      if (length + 3 > sizeof buffer) {
        sink.PutClean(std::string_view(buffer, length));
        length = 0;
      }
    }
    // Percent escapes hold no byte that attribute escaping changes.
    sink.PutClean(std::string_view(buffer, length));
  }
}

template <class Sink>
void WriteUnicodeEscape(Sink& sink, unsigned code) {
  const char e[6] = {
      '\\',           'u', kHex[(code >> 12) & 15], kHex[(code >> 8) & 15], kHex[(code >> 4) & 15],
      kHex[code & 15]};
  sink.Put(std::string_view(e, 6));
}

// The inside of a JavaScript (and JSON) string: nothing here can end the string,
// the script element or the attribute around it.
constexpr Marks MakeJsSpecial() {
  Marks m{};
  for (std::size_t c = 0; c < 0x20; ++c) m[c] = true;
  for (unsigned char c : {'\\', '"', '\'', '`', '<', '>', '&'}) m[c] = true;
  m[0x7f] = true;
  m[0xe2] = true;  // may start U+2028 or U+2029
  return m;
}
constexpr Marks kJsSpecial = MakeJsSpecial();

// The inside of a JavaScript (and JSON) string: nothing here can end the string,
// the script element or the attribute around it.
template <class Sink>
void WriteJsStringBody(Sink& sink, std::string_view s) {
  const Marks& flagged = sink.Flagged();
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::size_t end = i;
    while (end < s.size() && !(kJsSpecial[p[end]] | flagged[p[end]])) ++end;
    if (end > i) {
      sink.PutClean(s.substr(i, end - i));
      i = end;
      if (i == s.size()) return;
    }
    auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '\\': sink.Put("\\\\"); continue;
      case '\n': sink.Put("\\n"); continue;
      case '\r': sink.Put("\\r"); continue;
      case '\t': sink.Put("\\t"); continue;
      case '"':
      case '\'':
      case '`':
      case '<':
      case '>':
      case '&': WriteUnicodeEscape(sink, c); continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7f) {
      WriteUnicodeEscape(sink, c);
    } else if (c == 0xe2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) == 0xa8 ||
                static_cast<unsigned char>(s[i + 2]) == 0xa9)) {
      // U+2028 and U+2029 end a line in older JavaScript.
      WriteUnicodeEscape(sink, static_cast<unsigned char>(s[i + 2]) == 0xa8 ? 0x2028 : 0x2029);
      i += 2;
    } else {
      sink.Put(s[i]);
    }
  }
}

template <class Sink>
void WriteJsValue(Sink& sink, const Ref& r) {
  switch (r.kind) {
    case Ref::Kind::Text:
    case Ref::Kind::Trusted:
    case Ref::Kind::LineBroken:
      sink.Put('"');
      WriteJsStringBody(sink, r.text);
      sink.Put('"');
      return;
    case Ref::Kind::List: {
      sink.Put('[');
      bool first = true;
      for (const Value& v : *r.list) {
        if (!first) {
          sink.Put(',');
        }
        first = false;
        WriteJsValue(sink, Ref::Of(v));
      }
      sink.Put(']');
      return;
    }
    case Ref::Kind::Map: {
      sink.Put('{');
      bool first = true;
      for (const auto& [key, v] : *r.map) {
        if (!first) {
          sink.Put(',');
        }
        first = false;
        sink.Put('"');
        WriteJsStringBody(sink, key);
        sink.Put("\":");
        WriteJsValue(sink, Ref::Of(v));
      }
      sink.Put('}');
      return;
    }
    default: break;
  }
  // A bare number or keyword must not merge with the token before it
  // ("x-{{n}}" with n = -1 would become a decrement).
  char last = sink.Last();
  if ((last >= 'a' && last <= 'z') || (last >= 'A' && last <= 'Z') ||
      (last >= '0' && last <= '9') || last == '_' || last == '$' || last == '-' || last == '+' ||
      last == '.') {
    sink.Put(' ');
  }
  std::array<char, 24> buffer;
  std::string_view text;
  TextOf(r, buffer, text);
  sink.Put(r.kind == Ref::Kind::Null ? std::string_view("null") : text);
}

// Plain CSS values: keywords, numbers with units, colours, lists of them.
// Anything that could open a function, a string, a comment or a new rule fails.
bool IsCssSafe(std::string_view s) {
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '#' || c == '%' || c == '.' || c == '-' || c == '_' || c == ' ' || c == ',';
    if (!ok) {
      return false;
    }
  }
  return true;
}

// The inside of a CSS string: every ASCII character but letters, digits and a
// few harmless ones becomes a hex escape, so nothing can end the string, the
// declaration or the style element.
template <class Sink>
void WriteCssStringBody(Sink& sink, std::string_view s) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == ' ' || c == '.' || c == ',' || c == '-' || c == '_' || c >= 0x80;
    if (plain) {
      sink.Put(ch);
      continue;
    }
    char e[4] = {'\\', 0, 0, ' '};
    std::size_t n = 0;
    if (c >= 16) e[1 + n++] = kHex[c >> 4];
    e[1 + n++] = kHex[c & 15];
    e[1 + n] = ' ';
    sink.Put(std::string_view(e, n + 2));
  }
}

template <class Sink>
bool WriteInSink(Sink& sink, const Escaping& escaping, const Ref& r) {
  if (escaping.escaper == Escaper::JsValue) {
    WriteJsValue(sink, r);
    return true;
  }
  std::array<char, 24> buffer;
  std::string_view text;
  if (!TextOf(r, buffer, text)) {
    return false;
  }
  switch (escaping.escaper) {
    case Escaper::UrlStart:
    case Escaper::UrlScheme:
      if (!UrlAllowed(text, escaping.escaper == Escaper::UrlScheme)) {
        sink.Put(kBlockedUrl);
        return true;
      }
      WriteUrl(sink, text, false, escaping.inCss);
      return true;
    case Escaper::UrlPath: WriteUrl(sink, text, false, escaping.inCss); return true;
    case Escaper::UrlQuery: WriteUrl(sink, text, true, escaping.inCss); return true;
    case Escaper::JsString: WriteJsStringBody(sink, text); return true;
    case Escaper::Css: sink.Put(IsCssSafe(text) ? text : kBlockedCss); return true;
    case Escaper::CssString: WriteCssStringBody(sink, text); return true;
    default: sink.Put(text); return true;
  }
}

}  // namespace

void AppendHtmlEscaped(std::string& out, std::string_view text) {
  AppendWith(out, text, kQuotedTable, kQuotedMarks);
}

void AppendEscapedWithLineBreaks(std::string& out, std::string_view text) {
  constexpr std::string_view kBreak = "<br>";
  for (std::size_t at; (at = text.find(kBreak)) != std::string_view::npos;) {
    AppendHtmlEscaped(out, text.substr(0, at));
    out.append(kBreak);
    text.remove_prefix(at + kBreak.size());
  }
  AppendHtmlEscaped(out, text);
}

bool WriteEscaped(std::string& out, const Escaping& escaping, const Ref& value) {
  if (escaping.escaper == Escaper::HtmlText || escaping.escaper == Escaper::Rcdata) {
    // Element content: the commonest insertion, so texts skip the sink machinery.
    switch (value.kind) {
      case Ref::Kind::Trusted:
        if (escaping.escaper == Escaper::HtmlText) {
          out.append(value.text);
          return true;
        }
        [[fallthrough]];
      case Ref::Kind::LineBroken:
        if (escaping.escaper == Escaper::HtmlText) {
          AppendEscapedWithLineBreaks(out, value.text);
          return true;
        }
        [[fallthrough]];
      case Ref::Kind::Text: AppendHtmlEscaped(out, value.text); return true;
      default: break;
    }
  }
  if (escaping.quoting == Quoting::Quoted && !escaping.valueStart &&
      (value.kind == Ref::Kind::Text || value.kind == Ref::Kind::Trusted ||
       value.kind == Ref::Kind::LineBroken)) {
    // Texts in quoted attributes and in URLs after their start, the next commonest.
    switch (escaping.escaper) {
      case Escaper::Attr: AppendHtmlEscaped(out, value.text); return true;
      case Escaper::UrlPath:
      case Escaper::UrlQuery: {
        AttrSink sink{out, kQuotedTable, kQuotedMarks};
        WriteUrl(sink, value.text, escaping.escaper == Escaper::UrlQuery, escaping.inCss);
        return true;
      }
      default: break;
    }
  }
  const std::size_t before = out.size();
  bool ok;
  if (escaping.escaper == Escaper::HtmlText || escaping.escaper == Escaper::Rcdata) {
    AttrSink html{out, kQuotedTable, kQuotedMarks};
    ok = WriteInSink(html, Escaping{Escaper::Attr}, value);
  } else if (escaping.quoting == Quoting::None) {
    RawSink sink{out};
    ok = WriteInSink(sink, escaping, value);
  } else if (escaping.quoting == Quoting::Quoted) {
    AttrSink sink{out, kQuotedTable, kQuotedMarks};
    ok = WriteInSink(sink, escaping, value);
  } else {
    AttrSink sink{out, kUnquotedTable, kUnquotedMarks};
    ok = WriteInSink(sink, escaping, value);
  }
  if (ok && escaping.valueStart && out.size() == before) {
    out.append("\"\"");
  }
  return ok;
}

}  // namespace view::detail
