// The compiled form of a template: an instruction list over expression trees,
// with the escaping of every insertion decided when the template was parsed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/view/function.hpp"
#include "lib/view/value.hpp"

namespace view::detail {

// How an inserted value is written; chosen from the HTML context at parse time.
enum class Escaper : std::uint8_t {
  HtmlText,   // element content; trusted HTML goes out unchanged
  Rcdata,     // title and textarea content
  Attr,       // ordinary attribute value
  UrlStart,   // first thing in a URL: the scheme is checked
  UrlScheme,  // after text that may still be a scheme: no colon allowed in the first segment
  UrlPath,    // inside the URL before ? or #: percent-encoded where needed
  UrlQuery,   // query or fragment: everything but unreserved characters encoded
  JsValue,    // JavaScript code: the value becomes a literal
  JsString,   // inside a JavaScript string literal
  Css,        // CSS code: only plain values pass
  CssString,  // inside a CSS string: hex escapes
  CssUrl,     // inside url(...) in CSS: scheme checked, strictly percent-encoded
};

// Whether the output also goes through attribute escaping.
enum class Quoting : std::uint8_t { None, Quoted, Unquoted };

struct Escaping {
  Escaper escaper = Escaper::HtmlText;
  Quoting quoting = Quoting::None;
  // An insertion that starts an unquoted attribute value writes "" when empty,
  // so the next attribute does not become this one's value.
  bool valueStart = false;
  // A URL inside CSS (url(...)): quotes, parentheses and white space are encoded too.
  bool inCss = false;
  bool operator==(const Escaping&) const = default;
};

enum class NodeKind : std::uint8_t {
  Text,      // literal text: text
  Int,       // literal integer: number
  Bool,      // literal flag: number
  Data,      // view-data key: text
  LoopVar,   // variable `op` (0 or 1) of the loop at depth `a`; `number` variables declared
  LoopMeta,  // field `op` (LoopField) of the loop at depth `a`
  Field,     // a.text
  Index,     // a[b]
  Call,      // registered function `a` with `args`, result kept in temp slot `temp`
  Trust,     // a marked as trusted HTML (op 0) or as text with line breaks (op 1)
  Len,       // len(a)
  Not,       // not a
  And,       // a and b
  Or,        // a or b
  Compare,   // a op b (CompareOp)
};

enum class CompareOp : std::uint8_t { Eq, Ne, Lt, Le, Gt, Ge };
enum class LoopField : std::uint8_t { Index0, Index, Length, First, Last };

struct Node {
  NodeKind kind = NodeKind::Text;
  std::uint8_t op = 0;
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  std::uint32_t argsBegin = 0;  // into Template::args
  std::uint32_t argsCount = 0;
  std::uint32_t temp = 0;
  // Data and fields of data: 1 + the render-wide slot that remembers the value, 0 for none.
  std::uint32_t slot = 0;
  std::int64_t number = 0;
  std::string text;
  // Text, Int and Bool literals as a value that expressions can point at.
  Value literal;
};

enum class OpCode : std::uint8_t {
  Text,        // append source[begin, begin + length)
  Output,      // insert expr with escaping
  JumpUnless,  // go to target when expr is false
  Jump,        // go to target
  LoopStart,   // start loop `depth` over expr; go to target when it is empty
  LoopNext,    // next item of loop `depth`; go back to target while items remain
  Include,     // execute template `name`
  Embed,       // the page of a layout render
};

struct Template;

struct Instruction {
  OpCode op = OpCode::Text;
  Escaping escaping;
  std::uint32_t depth = 0;
  std::uint32_t expr = 0;
  std::uint32_t target = 0;
  std::uint32_t begin = 0;
  std::uint32_t length = 0;
  std::uint32_t line = 0;
  std::string name;
  // LoopStart: the collection may come from a function result, so the loop holds a reference.
  bool keepCollection = false;
  // Include: the template `name`, resolved once the set is loaded (null when absent).
  const Template* included = nullptr;
};

// Most loops one template can nest, and most function results and arguments
// one expression can hold; all live on the stack during a render.
inline constexpr std::size_t kMaxLoopDepth = 8;
inline constexpr std::size_t kMaxTemps = 16;
inline constexpr std::size_t kMaxArguments = 8;
// How many distinct view-data paths one render remembers after their first lookup.
inline constexpr std::size_t kDataSlots = 32;
// How deep includes may nest before a render gives up (a template that includes itself).
inline constexpr int kMaxIncludeDepth = 32;

struct Template {
  std::string name;
  std::string source;
  std::vector<Instruction> code;
  std::vector<Node> nodes;
  std::vector<std::uint32_t> args;
};

// The functions a template may call, indexed by Node::a of Call nodes.
struct FunctionEntry {
  enum class Kind : std::uint8_t { Plain, Trusted, LineBreaks, Embed };
  std::string name;
  Kind kind = Kind::Plain;
  Function function;
};
using FunctionTable = std::vector<FunctionEntry>;

}  // namespace view::detail
