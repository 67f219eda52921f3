// The HTML context tracker: a character-at-a-time state machine over the
// template's literal text, after the HTML tokenizer with JS and CSS lexing
// inside script, style and event/style attributes.
#include "lib/view/html_context.hpp"

#include <algorithm>
#include <cstring>

#include "lib/text/ascii.hpp"

namespace view::detail {
namespace {

// The five characters that HTML counts as white space; "\v" is not among them. The JavaScript and
// CSS steps use the same set.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Each byte of a UTF-8 sequence is 0x80 or above, so counting those as identifier characters keeps
// a non-ASCII name together as one word. The cast is needed where char is signed, since such bytes
// are negative there.
bool IsJsIdentifierChar(char c) {
  return IsAlpha(c) || IsDigit(c) || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

// A view into the context's own buffer, valid only until the word is next changed; use it before
// calling ClearWord.
std::string_view Word(const HtmlContext& c) { return {c.word.data(), c.wordLength}; }
// Zeroes the characters as well as the length, so that leftovers of an old word cannot make two
// contexts differ when Join compares them.
void ClearWord(HtmlContext& c) {
  c.wordLength = 0;
  c.word.fill('\0');
}
// Characters beyond the buffer are dropped. A full buffer may therefore hold a cut-off word, which
// is why the TagName state does not look up a name that fills it.
void PushWord(HtmlContext& c, char ch) {
  if (c.wordLength < c.word.size()) c.word[c.wordLength++] = ch;
}

// Puts the URL, JavaScript, CSS and character reference tracking back to the start of a fresh
// piece of content. The HTML side (state, element, attr, delim, script and the type fields) is
// left alone, so callers set those themselves. Code starts where an operand may stand and at a
// line start, so a leading "/" can open a regular expression and a leading "-->" a comment.
void ResetSub(HtmlContext& c) {
  c.url = UrlPart::Start;
  c.js = JsState::Code;
  c.jsRegexAllowed = true;
  c.jsSlash = false;
  c.jsClass = false;
  c.jsHeadKeyword = false;
  c.jsDot = false;
  c.jsDepth = 0;
  c.jsHeads = 0;
  c.jsLineStart = true;
  c.jsHtmlOpen = 0;
  c.jsHtmlClose = 0;
  c.scriptEscaped = false;
  c.scriptOpen = 0;
  c.scriptTag = 0;
  c.scriptDashes = 0;
  c.css = CssState::Code;
  c.cssSlash = false;
  c.cssUrlString = false;
  c.escape = false;
  c.star = false;
  c.endMatch = 0;
  c.entityLength = 0;
  c.entity.fill('\0');
  ClearWord(c);
}

// Expects a lower-case name, which the TagName state provides. Only elements whose content is not
// ordinary markup get a value of their own.
Element ElementNamed(std::string_view name) {
  if (name == "script") return Element::Script;
  if (name == "style") return Element::Style;
  if (name == "title") return Element::Title;
  if (name == "textarea") return Element::Textarea;
  return Element::None;
}

// The reverse of ElementNamed. MatchEndTag compares lowered input with this spelling, so it must
// stay lower case.
std::string_view ElementName(Element e) {
  switch (e) {
    case Element::Script: return "script";
    case Element::Style: return "style";
    case Element::Title: return "title";
    case Element::Textarea: return "textarea";
    case Element::None: break;
  }
  return "";
}

// What an attribute's value means to the browser, from its name.
AttrKind KindOfAttribute(std::string_view name) {
  // Scripts often copy data attributes into real ones, so they are judged by the rest of the name:
  // "data-href" becomes "href" and is a URL, "data-onclick" is JavaScript.
  if (name.starts_with("data-")) name.remove_prefix(5);
  // A namespace prefix is dropped in the same way, so "xlink:href" is judged as "href".
  // Declarations such as "xmlns:svg" hold a URL whatever follows the colon.
  if (auto colon = name.find(':'); colon != std::string_view::npos) {
    if (name.substr(0, colon) == "xmlns") return AttrKind::Url;
    name.remove_prefix(colon + 1);
  }
  // Any name with this prefix counts, not just known events, so an event the code has never heard
  // of still gets JavaScript escaping.
  if (name.starts_with("on")) return AttrKind::Js;
  if (name == "style") return AttrKind::Css;
  static constexpr std::string_view kUrlAttributes[] = {
      "action", "archive",    "background", "cite", "classid",  "codebase", "data",
      "dynsrc", "formaction", "href",       "icon", "longdesc", "lowsrc",   "manifest",
      "ping",   "poster",     "profile",    "src",  "srcset",   "usemap",   "xmlns"};
  for (std::string_view u : kUrlAttributes) {
    if (name == u) return AttrKind::Url;
  }
  // A guess for custom names: "data-image-url" has become "image-url" by now and is treated as a
  // URL.
  if (name.find("src") != std::string_view::npos || name.find("uri") != std::string_view::npos ||
      name.find("url") != std::string_view::npos) {
    return AttrKind::Url;
  }
  return AttrKind::Plain;
}

void StepUrl(HtmlContext& c, char ch) {
  switch (c.url) {
    case UrlPart::Start:
    case UrlPart::Scheme:
      if (ch == '?' || ch == '#') {
        c.url = UrlPart::Query;
      } else if (ch == ':' || ch == '/') {
        c.url = UrlPart::Path;
      } else {
        c.url = UrlPart::Scheme;
      }
      return;
    case UrlPart::Path:
      if (ch == '?' || ch == '#') c.url = UrlPart::Query;
      return;
    case UrlPart::Query: return;
  }
}

// Words after which an operand is due, so that a "/" begins a regular expression: "return /x/"
// against "total / x". The comparison is case-sensitive, and StepJs keeps the case of the words it
// collects.
bool IsRegexKeyword(std::string_view w) {
  static constexpr std::string_view kKeywords[] = {
      "return", "typeof", "instanceof", "in", "of",   "new",   "delete",
      "void",   "throw",  "case",       "do", "else", "yield", "await"};
  return std::find(std::begin(kKeywords), std::end(kKeywords), w) != std::end(kKeywords);
}

// Keywords whose parenthesised head is followed by a statement: after the
// ")" of "if (a)" a "/" starts a regular expression, after "f(a)" it divides.
bool IsHeadKeyword(std::string_view w) {
  return w == "if" || w == "while" || w == "for" || w == "with";
}

// Advances `matched` over `pattern` by one character; true when it is complete.
// Every pattern here starts with a character it holds only once.
bool Match(std::uint8_t& matched, std::string_view pattern, char ch) {
  if (text::ToLower(ch) == pattern[matched]) {
    if (++matched < pattern.size()) return false;
    matched = 0;
    return true;
  }
  // A failed match can still be the start of a new one: in "<<!--" the second "<" sets the count
  // back to 1, not 0. Since the first character occurs once in the pattern, no longer partial
  // match could survive.
  matched = ch == pattern[0] ? 1 : 0;
  return false;
}

// The end of a word in code: notes what kind of token it was.
void FinishJsWord(HtmlContext& c) {
  const std::string_view w = Word(c);
  // After "." a word is a property name, whatever it spells.
  if (!c.jsDot && IsRegexKeyword(w)) c.jsRegexAllowed = true;
  // "await" keeps the mark set by "for", so the parenthesis in "for await (x of y)" still counts
  // as a head. Blanks between the words do not clear it.
  c.jsHeadKeyword = !c.jsDot && (IsHeadKeyword(w) || (w == "await" && c.jsHeadKeyword));
  // The dot applies to one word only. The word itself is a view into the buffer, so the buffer is
  // cleared last.
  c.jsDot = false;
  ClearWord(c);
}

// "<!--" anywhere in code, and "-->" at the start of a line, open a comment
// to the end of the line in a classic script and in event handler attributes
// (the HTML-like comments of ECMAScript Annex B); a module has none. True
// when `ch` completes one.
bool HtmlLikeComment(HtmlContext& c, char ch) {
  // Event handler attributes are classic code whatever script kind the context holds, so that kind
  // is consulted only inside a script element.
  const ScriptKind kind = c.state == HtmlState::Script ? c.script : ScriptKind::Classic;
  if (kind == ScriptKind::Module) return false;
  // Needs every character of code, since a skipped one would leave a stale partial match; hence
  // the call in StepJs before any character is classified.
  const bool opened = Match(c.jsHtmlOpen, "<!--", ch);
  bool closed = false;
  // Only the first "-" needs the line start. StepJs clears jsLineStart right after it, and the
  // count carries the fact on: after a line break "-" gives 1, the next "-" gives 2 and ">"
  // completes the comment.
  if (ch == '-' && c.jsHtmlClose == 0) {
    c.jsHtmlClose = c.jsLineStart ? 1 : 0;
  } else if (ch == '-' && c.jsHtmlClose == 1) {
    c.jsHtmlClose = 2;
  } else {
    closed = ch == '>' && c.jsHtmlClose == 2;
    c.jsHtmlClose = 0;
  }
  if (!opened && !closed) return false;
  // The same characters are a comment in one kind of script and code in the other, so tracking
  // cannot go on. Advance turns this mark into a refusal.
  if (kind == ScriptKind::Unknown) {
    c.untrackable = Untrackable::ScriptComment;
    return true;
  }
  c.jsHtmlOpen = 0;
  c.jsHtmlClose = 0;
  c.js = JsState::LineComment;
  return true;
}

void StepJs(HtmlContext& c, char ch) {
  switch (c.js) {
    case JsState::Code:
      if (c.jsSlash) {
        c.jsSlash = false;
        if (ch == '/') {
          c.js = JsState::LineComment;
          return;
        }
        if (ch == '*') {
          c.js = JsState::BlockComment;
          c.star = false;
          return;
        }
        // Neither comment: the "/" was a token of its own.
        c.jsHeadKeyword = false;
        c.jsDot = false;
        c.jsLineStart = false;
        if (c.jsRegexAllowed) {
          c.js = JsState::Regex;
          c.escape = false;
          c.jsClass = false;
          // The character after the "/" already belongs to the expression and is fed again in the
          // new state. In "/[/]/" it opens the class that hides the second "/".
          StepJs(c, ch);
          return;
        }
        c.jsRegexAllowed = true;  // the "/" was a division: an operand follows
      }
      if (HtmlLikeComment(c, ch)) return;
      if (IsJsIdentifierChar(ch)) {
        PushWord(c, ch);
        // Provisional: an identifier is an operand, so a "/" after it divides. FinishJsWord
        // reverses this if the finished word is a keyword. In "return/x/" the "/" ends the word,
        // the flag turns true and a regular expression starts.
        c.jsRegexAllowed = false;
        c.jsLineStart = false;
        return;
      }
      if (c.wordLength > 0) FinishJsWord(c);
      // Blanks separate words but change none of the other flags, so "if (" and "a. b" read the
      // same as without the blank.
      if (IsSpace(ch)) {
        if (ch == '\n') c.jsLineStart = true;
        return;
      }
      if (ch != '/') {
        // A "/" keeps these until the next character tells a comment from a token.
        c.jsLineStart = false;
        // Read before it is cleared: the mark counts only if "(" is the very next token after the
        // keyword.
        const bool head = c.jsHeadKeyword;
        c.jsHeadKeyword = false;
        c.jsDot = ch == '.';
        if (ch == '(') {
          // jsHeads has one bit for each open parenthesis, at positions 0 to 31. A shift of 1u by
          // 32 would be undefined where unsigned has 32 bits, so the 33rd nested "(" stops the
          // tracking.
          if (c.jsDepth == 32) {
            c.untrackable = Untrackable::DeepParentheses;
            return;
          }
          // Records whether this "(" opened a head, and clears the bit otherwise. In "if (f(a))
          // /x/" the outer one sets bit 0 and the inner one clears bit 1. The first ")" then reads
          // bit 1, so a division could follow; the second reads bit 0, so "/x/" is a regular
          // expression.
          c.jsHeads = head ? c.jsHeads | (1u << c.jsDepth) : c.jsHeads & ~(1u << c.jsDepth);
          ++c.jsDepth;
          c.jsRegexAllowed = true;
          return;
        }
        if (ch == ')') {
          // After the head of if/while/for/with a statement begins; after
          // any other ")" an operator follows.
          bool closesHead = false;
          // A ")" with nothing open leaves the depth at 0 and counts as the end of an ordinary
          // expression.
          if (c.jsDepth > 0) {
            --c.jsDepth;
            closesHead = (c.jsHeads >> c.jsDepth) & 1u;
            c.jsHeads &= ~(1u << c.jsDepth);
          }
          c.jsRegexAllowed = closesHead;
          return;
        }
      }
      switch (ch) {
        case '"':
          c.js = JsState::DoubleString;
          c.escape = false;
          return;
        case '\'':
          c.js = JsState::SingleString;
          c.escape = false;
          return;
        case '`':
          c.js = JsState::TemplateString;
          c.escape = false;
          return;
        case '/': c.jsSlash = true; return;
        // "]" ends an index or an array, which is an operand, so a following "/" divides.
        case ']': c.jsRegexAllowed = false; return;
        // After other punctuation an operand is expected: in "a = /x/" the "=" gets here and lets
        // the expression start.
        default: c.jsRegexAllowed = true; return;
      }
    case JsState::DoubleString:
    case JsState::SingleString:
    case JsState::TemplateString: {
      const char quote = c.js == JsState::DoubleString   ? '"'
                         : c.js == JsState::SingleString ? '\''
                                                         : '`';
      // Checked first, so that an escaped quote, backslash or line break is passed over without
      // ending the string.
      if (c.escape) {
        c.escape = false;
      } else if (ch == '\\') {
        c.escape = true;
      } else if (ch == quote) {
        c.js = JsState::Code;
        // A finished string is an operand, so a "/" after it divides.
        c.jsRegexAllowed = false;
      } else if (ch == '\n' && c.js != JsState::TemplateString) {
        c.js = JsState::Code;  // an unterminated string ends at the line
        c.jsRegexAllowed = true;
        c.jsLineStart = true;
      }
      return;
    }
    case JsState::Regex:
      if (c.escape) {
        c.escape = false;
      } else if (ch == '\\') {
        c.escape = true;
      } else if (c.jsClass) {
        // Inside a character class a "/" is an ordinary character; only "]" ends the class, and an
        // escaped "]" was consumed above.
        if (ch == ']') c.jsClass = false;
      } else if (ch == '[') {
        c.jsClass = true;
      } else if (ch == '/') {
        c.js = JsState::Code;
        // The expression is an operand. Flags such as the "g" in "/x/g" are then collected like an
        // identifier, which keeps a later "/" a division.
        c.jsRegexAllowed = false;
      } else if (ch == '\n') {
        c.js = JsState::Code;
        c.jsRegexAllowed = true;
        c.jsLineStart = true;
      }
      return;
    case JsState::LineComment:
      // The line break ends the comment but is also a line start, so "-->" may follow directly.
      // Flags from before the comment still hold.
      if (ch == '\n') {
        c.js = JsState::Code;
        c.jsLineStart = true;
      }
      return;
    case JsState::BlockComment:
      // The test uses the star seen on the previous character, so it must come before the star is
      // updated for this one.
      if (c.star && ch == '/') {
        c.js = JsState::Code;
        c.star = false;
        return;
      }
      c.star = ch == '*';
      // A comment holding a line break counts as one for a following "-->".
      if (ch == '\n') c.jsLineStart = true;
      return;
  }
}

void StepCss(HtmlContext& c, char ch) {
  switch (c.css) {
    case CssState::Code:
      // Unlike in JavaScript, a "/" that opens no comment has no meaning to track; the character
      // after it goes on to be handled as ordinary code.
      if (c.cssSlash) {
        c.cssSlash = false;
        if (ch == '*') {
          c.css = CssState::Comment;
          c.star = false;
          return;
        }
      }
      if (IsAlpha(ch) || IsDigit(ch) || ch == '-' || ch == '_') {
        PushWord(c, text::ToLower(ch));
        return;
      }
      // The word must touch the parenthesis, since any other character, a blank included, clears
      // it. The URL position is reset here because one stylesheet or attribute can hold several
      // url() values.
      if (ch == '(' && Word(c).ends_with("url")) {
        ClearWord(c);
        c.css = CssState::UrlOpen;
        c.url = UrlPart::Start;
        return;
      }
      ClearWord(c);
      switch (ch) {
        case '"':
          c.css = CssState::DoubleString;
          c.escape = false;
          c.cssUrlString = false;
          return;
        case '\'':
          c.css = CssState::SingleString;
          c.escape = false;
          c.cssUrlString = false;
          return;
        case '/': c.cssSlash = true; return;
        default: return;
      }
    case CssState::UrlOpen:
      // Blanks before the value do not count as part of the URL. The first other character decides
      // between a quoted and a bare one.
      if (IsSpace(ch)) return;
      if (ch == '"' || ch == '\'') {
        c.css = ch == '"' ? CssState::DoubleString : CssState::SingleString;
        c.escape = false;
        c.cssUrlString = true;
        return;
      }
      if (ch == ')') {
        c.css = CssState::Code;
        return;
      }
      // The first character of a bare URL is fed again so that it counts: for "url(/a" the "/"
      // must take the position to Path.
      c.css = CssState::Url;
      StepCss(c, ch);
      return;
    case CssState::Url:
      // An escaped ")" does not close the url(). Both the backslash and the character after it
      // still go through StepUrl.
      if (c.escape) {
        c.escape = false;
      } else if (ch == '\\') {
        c.escape = true;
      } else if (ch == ')') {
        c.css = CssState::Code;
        return;
      }
      StepUrl(c, ch);
      return;
    case CssState::DoubleString:
    case CssState::SingleString: {
      const char quote = c.css == CssState::DoubleString ? '"' : '\'';
      if (c.escape) {
        c.escape = false;
      } else if (ch == '\\') {
        c.escape = true;
      } else if (ch == quote || ch == '\n') {
        // After the string of a quoted url() the tracker is back in plain code, so the closing ")"
        // is read as ordinary punctuation.
        c.css = CssState::Code;
        c.cssUrlString = false;
        return;
      }
      // Only a string that opened inside url() is a URL; strings elsewhere, such as a font name,
      // are not.
      if (c.cssUrlString) StepUrl(c, ch);
      return;
    }
    case CssState::Comment:
      if (c.star && ch == '/') {
        c.css = CssState::Code;
        c.star = false;
        return;
      }
      c.star = ch == '*';
      return;
  }
}

// Feeds the decoded value of an attribute (or raw script/style text) to its language.
void StepContent(HtmlContext& c, AttrKind kind, char ch) {
  switch (kind) {
    case AttrKind::Url: StepUrl(c, ch); return;
    case AttrKind::Js: StepJs(c, ch); return;
    case AttrKind::Css: StepCss(c, ch); return;
    case AttrKind::Plain: return;
  }
}

// Code points that UTF-8 may not carry (surrogates, values above 0x10ffff), and zero, become
// U+FFFD. The length grows with the value: 0x20ac takes three bytes, e2 82 ac.
void AppendUtf8(std::string& out, unsigned long code) {
  if (code == 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) code = 0xfffd;
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
  }
}

// The text a character reference ("&amp", "&#58", "&#x3a", without ";") stands
// for, or the reference itself when it is not one we know.
std::string DecodeReference(std::string_view ref) {
  std::string out;
  // The reference must start with "&"; StepValue stores that character first, so the view is not
  // empty here.
  std::string_view body = ref.substr(1);
  if (body.starts_with('#')) {
    body.remove_prefix(1);
    int base = 10;
    if (!body.empty() && (body[0] == 'x' || body[0] == 'X')) {
      base = 16;
      body.remove_prefix(1);
    }
    unsigned long code = 0;
    bool any = false;
    for (char ch : body) {
      const int digit = base == 16 ? text::HexDigitValue(ch) : IsDigit(ch) ? ch - '0' : -1;
      if (digit < 0) return std::string(ref) + ";";
      // The cap keeps a long run of digits from overflowing. It lies just above the last code
      // point, so AppendUtf8 turns it into U+FFFD. For "#x3a" the steps are 3, then 3 * 16 + 10 =
      // 58, which is ":".
      code = std::min<unsigned long>(code * base + digit, 0x110000);
      any = true;
    }
    // "&#;" and "&#x;" have no digits and stay literal text.
    if (!any) return std::string(ref) + ";";
    AppendUtf8(out, code);
    return out;
  }
  static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
      {"amp", "&"},    {"lt", "<"},   {"gt", ">"},       {"quot", "\""},      {"apos", "'"},
      {"colon", ":"},  {"sol", "/"},  {"quest", "?"},    {"num", "#"},        {"lpar", "("},
      {"rpar", ")"},   {"Tab", "\t"}, {"NewLine", "\n"}, {"equals", "="},     {"period", "."},
      {"comma", ","},  {"excl", "!"}, {"semi", ";"},     {"bsol", "\\"},      {"grave", "`"},
      {"lsqb", "["},   {"rsqb", "]"}, {"lcub", "{"},     {"rcub", "}"},       {"plus", "+"},
      {"percnt", "%"}, {"ast", "*"},  {"dollar", "$"},   {"nbsp", "\xc2\xa0"}};
  // Names are compared with their case, as in "Tab" and "NewLine". An unknown one goes through
  // unchanged, with the ";" that the caller consumed put back.
  for (const auto& [name, text] : kNamed) {
    if (body == name) return std::string(text);
  }
  return std::string(ref) + ";";
}

// Decoded characters go straight to the attribute's language and not through StepValue. So a
// decoded "&" starts no second reference, and a decoded quote cannot end the attribute, though it
// does open a string in JavaScript: onclick="f(&quot;a" ends inside one.
void FeedDecoded(HtmlContext& c, std::string_view text) {
  for (char ch : text) StepContent(c, c.attr, ch);
}

// Writes a pending, unfinished character reference through as plain characters.
void FlushEntity(HtmlContext& c) {
  // In href="?a&b=c" the "&b" is held back until "=" shows that it is no reference, and is then
  // fed as it stands. The text is copied first because the buffer is cleared before feeding.
  if (c.entityLength == 0) return;
  std::string pending(c.entity.data(), c.entityLength);
  c.entityLength = 0;
  c.entity.fill('\0');
  FeedDecoded(c, pending);
}

// One character of a script's type attribute, compared with "module" as a
// browser does (ASCII case-insensitive, nothing trimmed).
void StepScriptType(HtmlContext& c, char ch) {
  constexpr std::string_view kModule = "module";
  // References are not decoded here, so a value holding one could spell anything and is marked
  // unknown.
  if (ch == '&') {
    c.typeUnknown = true;
  } else if (c.typeMatch < kModule.size() && text::ToLower(ch) == kModule[c.typeMatch]) {
    ++c.typeMatch;
  } else {
    // One more than the length marks a mismatch for good, as the test above can no longer succeed.
    // "modules" reaches 6 and then 7, so only the exact word ends at 6.
    c.typeMatch = kModule.size() + 1;
  }
}

// One character of an attribute value, before entity decoding.
void StepValue(HtmlContext& c, char ch) {
  // Must come before the return below: "type" is itself a Plain attribute, whose value is
  // otherwise ignored.
  if (c.typeValue) StepScriptType(c, ch);
  if (c.attr == AttrKind::Plain) return;
  if (c.entityLength > 0) {
    if (ch == ';') {
      std::string decoded = DecodeReference({c.entity.data(), c.entityLength});
      c.entityLength = 0;
      c.entity.fill('\0');
      FeedDecoded(c, decoded);
      return;
    }
    // A "#" is accepted only directly after the "&". A reference that outgrows the buffer is not
    // recognised and is written through below.
    if ((IsAlpha(ch) || IsDigit(ch) || (ch == '#' && c.entityLength == 1)) &&
        c.entityLength < c.entity.size()) {
      c.entity[c.entityLength++] = ch;
      return;
    }
    // The current character is still to be handled after this, and may itself be an "&" that
    // starts the next reference.
    FlushEntity(c);
  }
  if (ch == '&') {
    c.entity[0] = '&';
    c.entityLength = 1;
    return;
  }
  StepContent(c, c.attr, ch);
}

// Chooses how the text after the ">" is read. The element stays set for script, style, title and
// textarea, because MatchEndTag needs the name to look for.
void EndOfStartTag(HtmlContext& c) {
  const Element e = c.element;
  ResetSub(c);
  c.attr = AttrKind::Plain;
  c.delim = Delim::None;
  switch (e) {
    case Element::Script:
      // A script without a type has matched nothing, so it is classic. An unknown type wins over
      // any partial match. The type fields are then cleared for the next script element.
      c.script = c.typeUnknown      ? ScriptKind::Unknown
                 : c.typeMatch == 6 ? ScriptKind::Module
                                    : ScriptKind::Classic;
      c.typeValue = c.typeSeen = c.typeUnknown = false;
      c.typeMatch = 0;
      c.state = HtmlState::Script;
      return;
    case Element::Style: c.state = HtmlState::Style; return;
    case Element::Title:
    case Element::Textarea: c.state = HtmlState::Rcdata; return;
    case Element::None:
      c.element = Element::None;
      c.state = HtmlState::Text;
      return;
  }
}

// Runs when the name is complete and still in the word buffer, and classifies it before the value
// starts. The element is known by then, because the tag name comes first.
void FinishAttrName(HtmlContext& c) {
  c.attr = KindOfAttribute(Word(c));
  // A repeated attribute is dropped by the browser: the first type counts.
  c.typeValue = c.element == Element::Script && !c.typeSeen && Word(c) == "type";
  c.typeSeen = c.typeSeen || c.typeValue;
  ClearWord(c);
}

// Each value starts its language from scratch: a string left open in one attribute has no effect
// on the next. The kind set by FinishAttrName is kept.
void StartValue(HtmlContext& c, Delim delim) {
  ResetSub(c);
  c.state = HtmlState::AttrValue;
  c.delim = delim;
}

// Leaves the HTML state to the caller, which goes on to the Tag state or, when ">" ended an
// unquoted value, to EndOfStartTag.
void EndValue(HtmlContext& c) {
  c.typeValue = false;
  FlushEntity(c);
  ResetSub(c);
  c.attr = AttrKind::Plain;
  c.delim = Delim::None;
}

// Matches "</name" followed by a delimiter in raw text; true when the element ends here.
bool MatchEndTag(HtmlContext& c, char ch) {
  const std::string_view name = ElementName(c.element);
  // The count is 0 for nothing, 1 for "<", 2 for "</" and then one more for each letter. For
  // "</script>" it stands at 8 after the "t", and the ">" confirms the match. A "<" at any point
  // starts again at 1.
  const std::size_t m = c.endMatch;
  if (m == 0) {
    if (ch == '<') c.endMatch = 1;
    return false;
  }
  if (m == 1) {
    c.endMatch = ch == '/' ? 2 : (ch == '<' ? 1 : 0);
    return false;
  }
  if (m - 2 < name.size()) {
    c.endMatch =
        text::ToLower(ch) == name[m - 2] ? static_cast<std::uint8_t>(m + 1) : (ch == '<' ? 1 : 0);
    return false;
  }
  // The name must end here: "</scripts" does not close a script. The caller looks at the delimiter
  // to see whether the end tag is already complete.
  if (IsSpace(ch) || ch == '/' || ch == '>') return true;
  c.endMatch = ch == '<' ? 1 : 0;
  return false;
}

// The HTML tokenizer's escaped states inside a script element, whatever the
// JavaScript around them: "<!--" enters the escaped state, "-->" leaves it,
// and "<script" followed by a blank, "/" or ">" inside it enters the
// double-escaped state, where "</script>" no longer ends the element.
void StepScriptEscapes(HtmlContext& c, char ch) {
  if (!c.scriptEscaped) {
    if (Match(c.scriptOpen, "<!--", ch)) {
      c.scriptEscaped = true;
      c.scriptDashes = 2;  // "<!-->" leaves at once
      c.scriptTag = 0;
    }
    return;
  }
  // Tested before the dashes are updated, since the ">" itself would reset them.
  if (ch == '>' && c.scriptDashes == 2) {
    c.scriptEscaped = false;
    c.scriptDashes = 0;
    c.scriptTag = 0;
    return;
  }
  c.scriptDashes = ch == '-' ? static_cast<std::uint8_t>(std::min(c.scriptDashes + 1, 2)) : 0;
  constexpr std::string_view kTag = "<script";
  // The full length serves as a mark for "name complete, delimiter due". It must be handled before
  // Match, which would otherwise index past the end of the pattern.
  if (c.scriptTag == kTag.size()) {
    if (IsSpace(ch) || ch == '/' || ch == '>') {
      c.untrackable = Untrackable::DoubleEscapedScript;
      return;
    }
    c.scriptTag = 0;
  }
  // Match goes back to 0 when it completes, so the mark is stored here for the next character to
  // test.
  if (Match(c.scriptTag, kTag, ch)) c.scriptTag = static_cast<std::uint8_t>(kTag.size());
}

// One character of HTML. Where a character only shows that the previous state is over, it is fed
// again in the new state, so nothing is lost.
void Step(HtmlContext& c, char ch) {
  switch (c.state) {
    case HtmlState::Text:
      if (ch == '<') c.state = HtmlState::TagOpen;
      return;
    case HtmlState::TagOpen:
      if (IsAlpha(ch)) {
        c.state = HtmlState::TagName;
        c.element = Element::None;
        ClearWord(c);
        PushWord(c, text::ToLower(ch));
      } else if (ch == '/') {
        c.state = HtmlState::EndTagOpen;
      } else if (ch == '!') {
        c.state = HtmlState::MarkupOpen;
      } else if (ch == '?') {
        c.state = HtmlState::Bogus;
      } else {
        // A "<" that opens no markup is plain text, as in "a < b". Feeding the character again
        // lets the second "<" of "<<b" open a tag.
        c.state = HtmlState::Text;
        Step(c, ch);
      }
      return;
    case HtmlState::EndTagOpen:
      if (IsAlpha(ch)) {
        c.state = HtmlState::EndTag;
      } else {
        c.state = ch == '>' ? HtmlState::Text : HtmlState::Bogus;
      }
      return;
    case HtmlState::TagName:
      if (IsSpace(ch) || ch == '/' || ch == '>') {
        // A name longer than the buffer is no element we treat specially.
        c.element = c.wordLength < c.word.size() ? ElementNamed(Word(c)) : Element::None;
        ClearWord(c);
        c.state = HtmlState::Tag;
        if (ch == '>') EndOfStartTag(c);
      } else {
        PushWord(c, c.wordLength < c.word.size() ? text::ToLower(ch) : ch);
      }
      return;
    case HtmlState::EndTag:
      if (ch == '>') c.state = HtmlState::Text;
      return;
    case HtmlState::Tag:
      // The "/" is skipped without closing anything, so "<script/>" still opens a script, as it
      // does in a browser.
      if (IsSpace(ch) || ch == '/') return;
      if (ch == '>') {
        EndOfStartTag(c);
        return;
      }
      // Anything else begins a name, even a quote or "=", as in the HTML tokenizer.
      c.state = HtmlState::AttrName;
      ClearWord(c);
      PushWord(c, text::ToLower(ch));
      return;
    case HtmlState::AttrName:
      if (IsSpace(ch)) {
        FinishAttrName(c);
        c.state = HtmlState::AfterAttrName;
      } else if (ch == '/' || ch == '>') {
        FinishAttrName(c);
        // An attribute without a value has no content to track, so its kind must not linger.
        c.attr = AttrKind::Plain;
        c.state = HtmlState::Tag;
        if (ch == '>') EndOfStartTag(c);
      } else if (ch == '=') {
        FinishAttrName(c);
        c.state = HtmlState::BeforeValue;
      } else {
        PushWord(c, text::ToLower(ch));
      }
      return;
    case HtmlState::AfterAttrName:
      if (IsSpace(ch)) return;
      if (ch == '=') {
        c.state = HtmlState::BeforeValue;
        return;
      }
      // No "=" came, so the attribute had no value. The character starts the next attribute or
      // ends the tag, which the Tag state decides.
      c.attr = AttrKind::Plain;
      c.state = HtmlState::Tag;
      Step(c, ch);
      return;
    case HtmlState::BeforeValue:
      if (IsSpace(ch)) return;
      if (ch == '"') {
        StartValue(c, Delim::Double);
      } else if (ch == '\'') {
        StartValue(c, Delim::Single);
      } else if (ch == '>') {
        // An empty value, as in "<a href=>", ends the tag.
        c.attr = AttrKind::Plain;
        EndOfStartTag(c);
      } else {
        StartValue(c, Delim::Unquoted);
        // An unquoted value has no opening delimiter, so its first character is already content.
        StepValue(c, ch);
      }
      return;
    case HtmlState::AttrValue:
      // Only the value's own delimiter ends it; the other quote is content. A "/" does not end an
      // unquoted value, so in "<a href=/x/>" both slashes belong to the URL.
      if ((c.delim == Delim::Double && ch == '"') || (c.delim == Delim::Single && ch == '\'') ||
          (c.delim == Delim::Unquoted && IsSpace(ch))) {
        EndValue(c);
        c.state = HtmlState::Tag;
      } else if (c.delim == Delim::Unquoted && ch == '>') {
        EndValue(c);
        EndOfStartTag(c);
      } else {
        StepValue(c, ch);
      }
      return;
    case HtmlState::Rcdata:
    case HtmlState::Script:
    case HtmlState::Style:
      // Comes before the language steps because the browser ends the element at its end tag even
      // inside a JavaScript string or a CSS comment.
      if (MatchEndTag(c, ch)) {
        ResetSub(c);
        c.element = Element::None;
        // Back to the default, so that a script that has ended leaves no difference behind for
        // Join to find.
        c.script = ScriptKind::Classic;
        c.state = ch == '>' ? HtmlState::Text : HtmlState::EndTag;
        return;
      }
      if (c.state == HtmlState::Script) {
        // Two independent views of the same character: what it means in JavaScript, and whether
        // the HTML tokenizer would still end the element at the next end tag.
        StepJs(c, ch);
        StepScriptEscapes(c, ch);
      }
      if (c.state == HtmlState::Style) StepCss(c, ch);
      return;
    case HtmlState::MarkupOpen:
      if (ch == '-') {
        c.state = HtmlState::MarkupDash;
      } else {
        // Doctypes and other declarations are skipped up to the first ">".
        c.state = ch == '>' ? HtmlState::Text : HtmlState::Bogus;
      }
      return;
    case HtmlState::MarkupDash:
      if (ch == '-') {
        c.state = HtmlState::Comment;
        c.dashes = 2;  // "<!-->" and "<!--->" already close the comment
      } else {
        c.state = ch == '>' ? HtmlState::Text : HtmlState::Bogus;
      }
      return;
    case HtmlState::Comment:
      if (ch == '>' && c.dashes >= 2) {
        c.state = HtmlState::Text;
        c.dashes = 0;
      } else if (ch == '-') {
        // Capped at two, so any longer run of dashes before the ">" closes the comment as well.
        c.dashes = static_cast<std::uint8_t>(std::min(c.dashes + 1, 2));
      } else {
        c.dashes = 0;
      }
      return;
    case HtmlState::Bogus:
      if (ch == '>') c.state = HtmlState::Text;
      return;
  }
}

// Describes the context as it stands, so call it before changing the state that caused the
// refusal.
error::Error Refuse(const HtmlContext& c) {
  return error::Error("cannot insert a value inside " + Describe(c));
}

// The choice depends on how far the literal text got: after "/a?q=" the position is Query, while
// at the very start of a value the inserted text could supply the scheme itself.
Escaper UrlEscaper(UrlPart part) {
  switch (part) {
    case UrlPart::Start: return Escaper::UrlStart;
    case UrlPart::Scheme: return Escaper::UrlScheme;
    case UrlPart::Path: return Escaper::UrlPath;
    case UrlPart::Query: return Escaper::UrlQuery;
  }
  return Escaper::UrlStart;
}

// Escaping inside JavaScript; moves the JS state past the inserted value.
error::Result<Escaper> InsertJs(HtmlContext& c) {
  switch (c.js) {
    case JsState::Code:
      // A "/" is pending where a regular expression may start, so the value would become part of
      // its pattern. After an operand the same "/" is a division and the value is allowed.
      if (c.jsSlash && c.jsRegexAllowed) return std::unexpected(Refuse(c));
      // Ends the word before the value, so that literal text after the value is not joined to it.
      if (c.wordLength > 0) FinishJsWord(c);
      c.jsSlash = false;
      c.jsRegexAllowed = false;  // the value is an operand: a "/" after it divides
      c.jsHeadKeyword = false;
      c.jsDot = false;
      c.jsLineStart = false;
      // Partial comment openers are dropped, since the value now stands between their characters.
      c.jsHtmlOpen = 0;
      c.jsHtmlClose = 0;
      return Escaper::JsValue;
    case JsState::DoubleString:
    case JsState::SingleString:
      // The template's backslash would apply to the first character of the value and change its
      // meaning.
      if (c.escape) return std::unexpected(Refuse(c));
      return Escaper::JsString;
    // Regular expressions, comments and template literals take no values.
    default: return std::unexpected(Refuse(c));
  }
}

error::Result<Escaping> InsertCss(HtmlContext& c, Quoting quoting) {
  Escaping e{Escaper::Css, quoting, false, false};
  // After a "/", a value starting with "*" would open a comment; after a backslash, its first
  // character would be escaped.
  if (c.escape || c.cssSlash) return std::unexpected(Refuse(c));
  switch (c.css) {
    // The word ends at the value, so a "url" before it and a "(" after it do not count as url(.
    case CssState::Code: ClearWord(c); return e;
    case CssState::DoubleString:
    case CssState::SingleString:
      if (!c.cssUrlString) {
        e.escaper = Escaper::CssString;
        return e;
      }
      // Chosen before the position moves on. With two values in a row the first gets UrlStart and
      // the second UrlScheme, because the first already counts as text of the URL.
      e.escaper = UrlEscaper(c.url);
      e.inCss = true;
      if (c.url == UrlPart::Start) c.url = UrlPart::Scheme;
      return e;
    case CssState::UrlOpen:
    case CssState::Url:
      e.escaper = UrlEscaper(c.url);
      e.inCss = true;
      // The value makes this a bare URL: a quote after it is content and no longer opens a string.
      c.css = CssState::Url;
      if (c.url == UrlPart::Start) c.url = UrlPart::Scheme;
      return e;
    case CssState::Comment: break;
  }
  return std::unexpected(Refuse(c));
}

}  // namespace

// Checks the mark after every character, so the offset in the refusal is that of the byte, counted
// within this text, that caused it. Nothing here clears the mark: a context that was refused
// cannot be advanced further.
std::expected<void, Refusal> Advance(HtmlContext& context, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    Step(context, text[i]);
    switch (context.untrackable) {
      case Untrackable::No: continue;
      case Untrackable::DeepParentheses:
        return std::unexpected(Refusal{i, "JavaScript nests parentheses more than 32 deep"});
      case Untrackable::ScriptComment:
        return std::unexpected(Refusal{
            i,
            "\"<!--\" or \"-->\" in a script whose type is not known: a comment in a classic "
            "script, code in a module"});
      case Untrackable::DoubleEscapedScript:
        return std::unexpected(
            Refusal{i,
                    "\"<script\" after \"<!--\" inside <script>: a browser would not end the "
                    "element at the next \"</script>\""});
    }
  }
  return {};
}

// Picks the escaping for a value at this point and moves the context past it, so each value must
// be inserted in template order, between the literal texts around it. Places that take no value,
// such as tag names, attribute names and HTML comments, end in the refusal at the bottom.
error::Result<Escaping> Insert(HtmlContext& c) {
  switch (c.state) {
    case HtmlState::Text: return Escaping{Escaper::HtmlText, Quoting::None, false, false};
    case HtmlState::Rcdata:
      // With a "<" or part of an end tag just before it, the value could complete the tag and end
      // the element.
      if (c.endMatch > 0) break;
      return Escaping{Escaper::Rcdata, Quoting::None, false, false};
    case HtmlState::Script: {
      if (c.endMatch > 0) break;
      auto escaper = InsertJs(c);
      if (!escaper) return std::unexpected(escaper.error());
      return Escaping{*escaper, Quoting::None, false, false};
    }
    case HtmlState::Style:
      if (c.endMatch > 0) break;
      return InsertCss(c, Quoting::None);
    case HtmlState::BeforeValue:
    case HtmlState::AttrValue: {
      const bool start = c.state == HtmlState::BeforeValue;
      // The value directly follows "=", so it is the whole start of an unquoted attribute. The
      // flag in the result tells the caller so.
      if (start) StartValue(c, Delim::Unquoted);
      // A half-written reference before the value is taken as plain characters; the value does not
      // continue it.
      FlushEntity(c);
      // The script's type now depends on data, so EndOfStartTag will set its kind to Unknown.
      if (c.typeValue) c.typeUnknown = true;
      const Quoting quoting = c.delim == Delim::Unquoted ? Quoting::Unquoted : Quoting::Quoted;
      Escaping e{Escaper::Attr, quoting, start, false};
      switch (c.attr) {
        case AttrKind::Plain: return e;
        case AttrKind::Url:
          e.escaper = UrlEscaper(c.url);
          if (c.url == UrlPart::Start) c.url = UrlPart::Scheme;
          return e;
        case AttrKind::Js: {
          auto escaper = InsertJs(c);
          if (!escaper) return std::unexpected(escaper.error());
          e.escaper = *escaper;
          return e;
        }
        case AttrKind::Css: {
          auto css = InsertCss(c, quoting);
          if (!css) return css;
          // InsertCss does not know whether the attribute value starts here, so this is filled in
          // afterwards.
          css->valueStart = start;
          return css;
        }
      }
      return e;
    }
    default: break;
  }
  return std::unexpected(Refuse(c));
}

// Merges the contexts at the ends of two branches. They must agree once normalised, because the
// text that follows is tracked only once for both. On success "a" takes the normalised form; on
// failure it is unchanged.
bool Join(HtmlContext& a, const HtmlContext& b) {
  // An attribute name may end a branch (<input {% if x %}checked{% endif %}>):
  // before the next character it is as good as being between attributes.
  auto normal = [](HtmlContext c) {
    if (c.state == HtmlState::AttrName || c.state == HtmlState::AfterAttrName) {
      c.state = HtmlState::Tag;
      c.attr = AttrKind::Plain;
      ClearWord(c);
    }
    return c;
  };
  HtmlContext na = normal(a);
  if (na != normal(b)) return false;
  a = na;
  return true;
}

// Returns a phrase that completes the message built by Refuse. It looks at the same flags as the
// Insert functions, so that the text names the reason for the refusal.
std::string Describe(const HtmlContext& c) {
  auto in = [&](std::string what) {
    if (c.element != Element::None &&
        (c.state == HtmlState::Script || c.state == HtmlState::Style ||
         c.state == HtmlState::Rcdata)) {
      what += " of <" + std::string(ElementName(c.element)) + ">";
    }
    return what;
  };
  auto js = [&]() -> std::string {
    switch (c.js) {
      case JsState::Code:
        // The same test as in InsertJs: a pending "/" where an operand is due is reported as the
        // expression it would start.
        return c.jsSlash && c.jsRegexAllowed ? "a JavaScript regular expression" : "JavaScript";
      case JsState::DoubleString:
      case JsState::SingleString:
        return c.escape ? "a JavaScript escape sequence" : "a JavaScript string";
      case JsState::TemplateString: return "a JavaScript template literal";
      case JsState::Regex: return "a JavaScript regular expression";
      case JsState::LineComment:
      case JsState::BlockComment: return "a JavaScript comment";
    }
    return "JavaScript";
  };
  auto css = [&]() -> std::string {
    if (c.escape) return "a CSS escape sequence";
    switch (c.css) {
      case CssState::Comment: return "a CSS comment";
      case CssState::DoubleString:
      case CssState::SingleString: return "a CSS string";
      case CssState::UrlOpen:
      case CssState::Url: return "a CSS url()";
      case CssState::Code: break;
    }
    // InsertCss refuses after a "/" because of the comment it might open, so that is what is
    // named.
    return c.cssSlash ? "a CSS comment" : "CSS";
  };
  switch (c.state) {
    case HtmlState::Text: return "HTML text";
    case HtmlState::TagOpen:
    case HtmlState::TagName: return "a tag name";
    case HtmlState::EndTagOpen:
    case HtmlState::EndTag: return "an end tag";
    case HtmlState::Tag:
    case HtmlState::AttrName:
    case HtmlState::AfterAttrName: return "an attribute name";
    case HtmlState::BeforeValue: return "an attribute value";
    case HtmlState::AttrValue:
      switch (c.attr) {
        case AttrKind::Plain: return "an attribute value";
        case AttrKind::Url: return "a URL attribute value";
        case AttrKind::Js: return js() + " in an attribute";
        case AttrKind::Css: return css() + " in an attribute";
      }
      return "an attribute value";
    // A partial end tag is what made Insert refuse here, so it takes precedence over the content.
    case HtmlState::Rcdata: return c.endMatch > 0 ? "an end tag" : in("the text");
    case HtmlState::Script: return c.endMatch > 0 ? "an end tag" : in(js());
    case HtmlState::Style: return c.endMatch > 0 ? "an end tag" : in(css());
    case HtmlState::MarkupOpen:
    case HtmlState::MarkupDash:
    case HtmlState::Bogus: return "a markup declaration";
    case HtmlState::Comment: return "an HTML comment";
  }
  return "HTML";
}

}  // namespace view::detail
