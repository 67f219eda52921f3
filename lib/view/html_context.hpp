// Tracks where in an HTML document the template's literal text has left the
// output, so each insertion can be escaped for its place. The tracker reads the
// template's own text only: it runs once, when the template is parsed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "lib/view/program.hpp"

namespace view::detail {

enum class HtmlState : std::uint8_t {
  Text,           // element content
  TagOpen,        // after "<"
  EndTagOpen,     // after "</"
  TagName,        // inside the name of a start tag
  EndTag,         // inside an end tag
  Tag,            // inside a start tag, between attributes
  AttrName,       // inside an attribute name
  AfterAttrName,  // after an attribute name, before "=" or the next attribute
  BeforeValue,    // after "=", before the value
  AttrValue,      // inside an attribute value (see delim)
  Rcdata,         // title or textarea content
  Script,         // script element content (see js)
  Style,          // style element content (see css)
  MarkupOpen,     // after "<!"
  MarkupDash,     // after "<!-"
  Comment,        // inside <!-- -->
  Bogus,          // <? ...> or <!...> that is not a comment: up to ">"
};

enum class Element : std::uint8_t { None, Script, Style, Title, Textarea };
// How a browser runs a script element: a classic script, a module (type
// "module"), or a type the tracker cannot know (an inserted value, a
// character reference).
enum class ScriptKind : std::uint8_t { Classic, Module, Unknown };
enum class AttrKind : std::uint8_t { Plain, Url, Js, Css };
enum class Delim : std::uint8_t { None, Double, Single, Unquoted };
enum class UrlPart : std::uint8_t { Start, Scheme, Path, Query };
enum class JsState : std::uint8_t {
  Code,
  DoubleString,
  SingleString,
  TemplateString,
  Regex,
  LineComment,
  BlockComment
};
enum class CssState : std::uint8_t { Code, DoubleString, SingleString, Comment, UrlOpen, Url };
// Set by the character after which the text can no longer be tracked (see Advance).
enum class Untrackable : std::uint8_t { No, DeepParentheses, DoubleEscapedScript, ScriptComment };

// The whole state is a small value: if/for branches compare their end states.
struct HtmlContext {
  HtmlState state = HtmlState::Text;
  Element element = Element::None;
  AttrKind attr = AttrKind::Plain;
  Delim delim = Delim::None;
  UrlPart url = UrlPart::Start;

  JsState js = JsState::Code;
  bool jsRegexAllowed = true;  // a "/" here starts a regular expression, not a division
  bool jsSlash = false;        // a "/" in code whose meaning the next character decides
  bool jsClass = false;        // inside [...] of a regular expression
  // The last token was "if", "while", "for" or "with": a "(" here opens the
  // head of a statement, after whose ")" a "/" starts a regular expression.
  bool jsHeadKeyword = false;
  bool jsDot = false;  // the last token was ".": a word here is a property name
  // Open parentheses, innermost at bit jsDepth - 1; a set bit is a statement head.
  std::uint8_t jsDepth = 0;
  std::uint32_t jsHeads = 0;
  // Only blanks and comments since the last line break (or the start): "-->" here is a comment.
  bool jsLineStart = true;
  std::uint8_t jsHtmlOpen = 0;   // characters of "<!--" matched in code
  std::uint8_t jsHtmlClose = 0;  // characters of "-->" matched at a line start

  // The type attribute of a script start tag: whether its value is being
  // read, whether it was seen, whether its value cannot be known, and how
  // many characters of "module" it matched (7: something else).
  bool typeValue = false;
  bool typeSeen = false;
  bool typeUnknown = false;
  std::uint8_t typeMatch = 0;
  ScriptKind script = ScriptKind::Classic;  // of the script element being read

  // Inside a script element, the HTML tokenizer's escaped state between "<!--" and "-->".
  bool scriptEscaped = false;
  std::uint8_t scriptOpen = 0;    // characters of "<!--" matched outside the escaped state
  std::uint8_t scriptTag = 0;     // characters of "<script" matched inside it
  std::uint8_t scriptDashes = 0;  // dashes just seen inside it
  Untrackable untrackable = Untrackable::No;

  CssState css = CssState::Code;
  bool cssSlash = false;
  bool cssUrlString = false;  // the string is the argument of url(

  bool escape = false;        // after a backslash in a JS or CSS string
  bool star = false;          // after "*" in a block comment
  std::uint8_t endMatch = 0;  // characters of "</name" matched in raw text
  std::uint8_t dashes = 0;    // dashes just seen in an HTML comment

  // The tag name, attribute name or JS/CSS word being read (lower case for HTML names).
  std::uint8_t wordLength = 0;
  std::array<char, 32> word{};
  // A character reference being read inside an attribute value.
  std::uint8_t entityLength = 0;
  std::array<char, 16> entity{};

  bool operator==(const HtmlContext&) const = default;
};

// Where literal text leaves a context that cannot be tracked safely:
// `offset` is the position in the text of the character that does it.
struct Refusal {
  std::size_t offset = 0;
  std::string what;
};

// Advances `context` over literal template text. Fails where a browser would
// read on in a way the tracker cannot follow: "<script" after "<!--" inside a
// script element (the double-escaped state, where the first "</script>" does
// not end the element), "<!--" or a line-start "-->" in the code of a script
// whose type is not known (a comment to the end of the line in a classic
// script, code in a module), and JavaScript nested more than 32 parentheses deep.
std::expected<void, Refusal> Advance(HtmlContext& context, std::string_view text);

// How a value inserted at `context` is escaped; moves `context` past the insertion.
// Fails, with a description of the place, where no value may be inserted.
error::Result<Escaping> Insert(HtmlContext& context);

// The context after two branches that end in `a` and `b`; fails when they differ.
bool Join(HtmlContext& a, const HtmlContext& b);

// A short description of the context for error messages ("HTML text", "a tag name").
std::string Describe(const HtmlContext& context);

}  // namespace view::detail
