// Contextual escapers. Each writes straight into the output buffer; a URL or
// JavaScript value inside an attribute goes through the attribute escaper on the way.
#include "lib/view/escape.hpp"

#include <array>
#include <charconv>
#include <cstdint>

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

void AppendWith(std::string& out, std::string_view s, const Table& table) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const std::string_view& rep = table[static_cast<unsigned char>(s[i])];
    if (!rep.empty()) {
      out.append(s.data() + run, i - run);
      out.append(rep);
      run = i + 1;
    }
  }
  out.append(s.data() + run, s.size() - run);
}

// Where escaped output goes: straight into the buffer (script and style
// elements) or through attribute escaping.
struct RawSink {
  std::string& out;
  void Put(char c) { out.push_back(c); }
  void Put(std::string_view s) { out.append(s); }
  char Last() const { return out.empty() ? '\0' : out.back(); }
};

struct AttrSink {
  std::string& out;
  const Table& table;
  void Put(char c) {
    const std::string_view& rep = table[static_cast<unsigned char>(c)];
    if (rep.empty()) {
      out.push_back(c);
    } else {
      out.append(rep);
    }
  }
  void Put(std::string_view s) { AppendWith(out, s, table); }
  char Last() const { return out.empty() ? '\0' : out.back(); }
};

constexpr char kHex[] = "0123456789ABCDEF";

// The text form of a scalar; lists and maps have none.
bool TextOf(const Ref& r, std::array<char, 24>& buffer, std::string_view& text) {
  switch (r.kind) {
    case Ref::Kind::Null:
      text = {};
      return true;
    case Ref::Kind::Bool:
      text = r.number ? "true" : "false";
      return true;
    case Ref::Kind::Int: {
      auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), r.number);
      text = std::string_view(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
      return true;
    }
    case Ref::Kind::Text:
    case Ref::Kind::Trusted:
      text = r.text;
      return true;
    case Ref::Kind::List:
    case Ref::Kind::Map:
      return false;
  }
  return false;
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Characters a URL may carry as they are: unreserved, reserved and '%'.
bool IsUrlChar(unsigned char c) {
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
    case '%':
      return true;
    default:
      return false;
  }
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    if (c != b[i]) {
      return false;
    }
  }
  return true;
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
      return EqualsIgnoreCase(scheme, "http") || EqualsIgnoreCase(scheme, "https") ||
             EqualsIgnoreCase(scheme, "mailto");
    }
    if (c == '/' || c == '?' || c == '#') {
      return true;
    }
  }
  return true;
}

// Inside CSS url(...) a URL must not carry quotes, parentheses, backslashes
// or white space, which would end the url() or the string around it.
bool IsCssUrlChar(unsigned char c) {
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
    case '%':
      return true;
    default:
      return false;
  }
}

template <class Sink>
void WriteUrl(Sink& sink, std::string_view s, bool query, bool inCss) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (query ? IsUnreserved(c) : inCss ? IsCssUrlChar(c) : IsUrlChar(c)) {
      sink.Put(ch);
    } else {
      const char encoded[3] = {'%', kHex[c >> 4], kHex[c & 15]};
      sink.Put(std::string_view(encoded, 3));
    }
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
template <class Sink>
void WriteJsStringBody(Sink& sink, std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '\\':
        sink.Put("\\\\");
        continue;
      case '\n':
        sink.Put("\\n");
        continue;
      case '\r':
        sink.Put("\\r");
        continue;
      case '\t':
        sink.Put("\\t");
        continue;
      case '"':
      case '\'':
      case '`':
      case '<':
      case '>':
      case '&':
        WriteUnicodeEscape(sink, c);
        continue;
      default:
        break;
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
    default:
      break;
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
    case Escaper::UrlPath:
      WriteUrl(sink, text, false, escaping.inCss);
      return true;
    case Escaper::UrlQuery:
      WriteUrl(sink, text, true, escaping.inCss);
      return true;
    case Escaper::JsString:
      WriteJsStringBody(sink, text);
      return true;
    case Escaper::Css:
      sink.Put(IsCssSafe(text) ? text : kBlockedCss);
      return true;
    case Escaper::CssString:
      WriteCssStringBody(sink, text);
      return true;
    default:
      sink.Put(text);
      return true;
  }
}

}  // namespace

void AppendHtmlEscaped(std::string& out, std::string_view text) {
  AppendWith(out, text, kQuotedTable);
}

bool WriteEscaped(std::string& out, const Escaping& escaping, const Ref& value) {
  if (escaping.escaper == Escaper::HtmlText && value.kind == Ref::Kind::Trusted) {
    out.append(value.text);
    return true;
  }
  const std::size_t before = out.size();
  bool ok;
  if (escaping.escaper == Escaper::HtmlText || escaping.escaper == Escaper::Rcdata) {
    AttrSink html{out, kQuotedTable};
    ok = WriteInSink(html, Escaping{Escaper::Attr}, value);
  } else if (escaping.quoting == Quoting::None) {
    RawSink sink{out};
    ok = WriteInSink(sink, escaping, value);
  } else {
    AttrSink sink{out, escaping.quoting == Quoting::Quoted ? kQuotedTable : kUnquotedTable};
    ok = WriteInSink(sink, escaping, value);
  }
  if (ok && escaping.valueStart && out.size() == before) {
    out.append("\"\"");
  }
  return ok;
}

}  // namespace view::detail
