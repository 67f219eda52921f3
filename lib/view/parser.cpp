// The template parser. It keeps an HtmlContext over the literal text as it
// goes, so the escaping of each insertion is fixed here, once.
#include "lib/view/parser.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/view/html_context.hpp"
#include "lib/view/lexer.hpp"

namespace view::detail {
namespace {

// Compiles the segments from Split in one pass into a flat instruction list and a pool of
// expression nodes. Run hands each segment to Text, Output or Statement; the last two refill
// tokens_, which the statement and expression methods then consume through pos_. Jumps are emitted
// before their targets are known, so blocks_ remembers the open blocks and later tags patch the
// instructions by index. scopes_ holds the loop variables visible at the current point. The first
// error ends the parse and is reported at line_.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A String token fills value and leaves text empty. Checks that compare only text with ")" or ","
// therefore cannot be fooled by a quoted string with the same characters.
struct Token {
  enum class Kind : std::uint8_t { End, Name, Int, String, Punct };
  Kind kind = Kind::End;
  std::string_view text;  // Name, Punct, the digits of Int
  std::string value;      // String, unescaped
};

// Splits the inside of a tag into expression tokens; returns an error text on bad input.
std::optional<std::string> Tokenize(std::string_view s, std::vector<Token>& out) {
  // The caller's vector is reused from tag to tag. Name, Int and Punct tokens are views into s, so
  // they are good only while the source stays in place.
  out.clear();
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (IsSpace(c)) {
      ++i;
      continue;
    }
    Token t;
    if (IsAlpha(c)) {
      std::size_t j = i;
      while (j < s.size() && (IsAlpha(s[j]) || IsDigit(s[j]))) ++j;
      t.kind = Token::Kind::Name;
      t.text = s.substr(i, j - i);
      i = j;
    } else if (IsDigit(c)) {
      std::size_t j = i;
      while (j < s.size() && IsDigit(s[j])) ++j;
      // A number running into a letter is refused rather than split: 12ab fails with bad number
      // "12a", the digits and the first letter.
      if (j < s.size() && IsAlpha(s[j]))
        return "bad number \"" + std::string(s.substr(i, j + 1 - i)) + "\"";
      t.kind = Token::Kind::Int;
      t.text = s.substr(i, j - i);
      i = j;
    } else if (c == '"' || c == '\'') {
      std::size_t j = i + 1;
      t.kind = Token::Kind::String;
      for (;; ++j) {
        if (j >= s.size()) return std::string("unterminated string");
        if (s[j] == c) break;
        if (s[j] == '\\') {
          if (++j >= s.size()) return std::string("unterminated string");
          switch (s[j]) {
            case 'n': t.value.push_back('\n'); break;
            case 't': t.value.push_back('\t'); break;
            case '\\':
            case '"':
            case '\'': t.value.push_back(s[j]); break;
            default: return "unknown escape \"\\" + std::string(1, s[j]) + "\" in a string";
          }
          // The loop's ++j then steps past the escaped character, so an escaped quote does not
          // reach the end-of-string test.
          continue;
        }
        t.value.push_back(s[j]);
      }
      i = j + 1;
    } else {
      static constexpr std::string_view kTwo[] = {"==", "!=", "<=", ">="};
      // Two-character operators are tried first, or <= would become "<" and a stray "=". At the
      // last byte, two holds one character and matches none of them.
      std::string_view two = s.substr(i, 2);
      bool matched = false;
      for (std::string_view op : kTwo) {
        if (two == op) {
          t.text = two;
          matched = true;
        }
      }
      if (!matched) {
        // A lone "=" or "!" is not in this set, so it is an error.
        if (std::string_view("()[].,<>-").find(c) == std::string_view::npos) {
          return "unexpected character \"" + std::string(1, c) + "\"";
        }
        t.text = s.substr(i, 1);
      }
      t.kind = Token::Kind::Punct;
      i += t.text.size();
    }
    out.push_back(std::move(t));
  }
  // The closing End token lets the parser look at tokens_[pos_] without a bounds check, even for
  // an empty tag.
  out.push_back(Token{});
  return std::nullopt;
}

// The names one open loop declares. Its index in scopes_ is the loop's depth, the same number that
// LoopStart, LoopNext and the loop nodes carry.
struct Scope {
  std::string first;
  std::string second;  // empty when the loop declares one variable
};

struct Block {
  enum class Kind : std::uint8_t { If, For };
  Kind kind = Kind::If;
  std::uint32_t line = 0;
  // The context at the opening tag. Each later branch is parsed from this same state, since only
  // one of them runs.
  HtmlContext start;
  // The context the finished branches agree on; it means something only once haveJoined is set.
  HtmlContext joined;
  bool haveJoined = false;
  bool sawElse = false;
  std::optional<std::uint32_t> pending;  // the JumpUnless (if) or LoopStart (for) to patch
  std::uint32_t bodyStart = 0;
  std::uint32_t depth = 0;
  // The Jump at the end of each branch that has another after it; the closing tag points them all
  // past the block.
  std::vector<std::uint32_t> endJumps;
};

class Parser {
 public:
  Parser(std::string name, std::string source, const FunctionTable& functions)
      : functions_(functions) {
    t_.name = std::move(name);
    t_.source = std::move(source);
  }

  error::Result<Template> Run() {
    auto segments = Split(t_.source);
    if (!segments) {
      line_ = segments.error().line;
      return Fail(segments.error().what);
    }
    for (const Segment& s : *segments) {
      line_ = s.line;
      // Segments are offsets into t_.source, so the source must not change or move until the last
      // one is parsed.
      std::string_view inner(t_.source.data() + s.begin, s.length);
      error::Result<void> r;
      switch (s.kind) {
        case Segment::Kind::Text: r = Text(s); break;
        case Segment::Kind::Output: r = Output(inner); break;
        case Segment::Kind::Statement: r = Statement(inner); break;
      }
      if (!r) return std::unexpected(r.error());
    }
    // Reports the innermost open block at the line of its opening tag, which helps more than the
    // end of the template.
    if (!blocks_.empty()) {
      line_ = blocks_.back().line;
      return Fail(blocks_.back().kind == Block::Kind::If ? "unclosed {% if %}"
                                                         : "unclosed {% for %}");
    }
    if (!(ctx_ == HtmlContext{})) {
      return Fail("the template ends inside " + Describe(ctx_));
    }
    // Moves the result out, so a Parser can run only once.
    return std::move(t_);
  }

 private:
  std::unexpected<error::Error> Fail(std::string_view what) const {
    return error::Fail("template: " + t_.name + ":" + std::to_string(line_) + ": " +
                       std::string(what));
  }

  // Stamps the current line on the instruction and returns its index, which block code keeps for
  // later patching.
  std::uint32_t Emit(Instruction i) {
    i.line = line_;
    t_.code.push_back(std::move(i));
    return static_cast<std::uint32_t>(t_.code.size() - 1);
  }
  // The index the next instruction will get. For a block that ends the template, a target set from
  // it is one past the last instruction.
  std::uint32_t Here() const { return static_cast<std::uint32_t>(t_.code.size()); }

  error::Result<void> Text(const Segment& s) {
    const std::string_view text(t_.source.data() + s.begin, s.length);
    if (auto advanced = Advance(ctx_, text); !advanced) {
      const auto before = text.substr(0, advanced.error().offset);
      line_ += static_cast<std::uint32_t>(std::count(before.begin(), before.end(), '\n'));
      return Fail(advanced.error().what);
    }
    Instruction i;
    i.op = OpCode::Text;
    i.begin = s.begin;
    i.length = s.length;
    Emit(std::move(i));
    return {};
  }

  error::Result<void> Output(std::string_view inner) {
    if (auto e = Tokenize(inner, tokens_)) return Fail(*e);
    if (tokens_.front().kind == Token::Kind::End) return Fail("empty {{ }}");
    pos_ = 0;
    // {{ embed() }} is not an expression: it writes the page of a layout render.
    if (IsEmbedCall()) {
      if (ctx_.state != HtmlState::Text) {
        return Fail("embed() must stand in HTML text, not inside " + Describe(ctx_));
      }
      Instruction i;
      i.op = OpCode::Embed;
      Emit(std::move(i));
      return {};
    }
    auto expr = WholeExpression();
    if (!expr) return std::unexpected(expr.error());
    // The escaping depends on the context left by all the text and insertions before this one, so
    // segments must be handled in source order.
    auto escaping = Insert(ctx_);
    if (!escaping) return Fail(escaping.error().Message());
    Instruction i;
    i.op = OpCode::Output;
    i.expr = *expr;
    i.escaping = *escaping;
    Emit(std::move(i));
    return {};
  }

  bool IsEmbedCall() const {
    // The four tokens are the name, both parentheses and the End token, so a call with arguments
    // or a larger expression does not match.
    if (tokens_.size() != 4 || tokens_[0].kind != Token::Kind::Name) return false;
    if (tokens_[1].text != "(" || tokens_[2].text != ")") return false;
    auto f = FindFunction(tokens_[0].text);
    return f && functions_[*f].kind == FunctionEntry::Kind::Embed;
  }

  std::optional<std::uint32_t> FindFunction(std::string_view name) const {
    // The index found here is stored in Call nodes, so a render needs the table in the same order.
    // If a name occurs twice, the first entry wins.
    for (std::size_t i = 0; i < functions_.size(); ++i) {
      if (functions_[i].name == name) return static_cast<std::uint32_t>(i);
    }
    return std::nullopt;
  }

  error::Result<void> Statement(std::string_view inner) {
    if (auto e = Tokenize(inner, tokens_)) return Fail(*e);
    if (tokens_.front().kind != Token::Kind::Name) return Fail("missing statement in {% %}");
    const std::string_view word = tokens_.front().text;
    // The statement word is token 0; each handler starts reading right after it.
    pos_ = 1;
    if (word == "if") return If();
    if (word == "elif") return Elif();
    if (word == "else") return Else();
    if (word == "endif") return EndIf();
    if (word == "for") return For();
    if (word == "endfor") return EndFor();
    if (word == "include") return Include();
    return Fail("unknown statement \"" + std::string(word) + "\"");
  }

  error::Result<void> ExpectEnd(std::string_view statement) {
    // Statements that finish with an expression do not need this check, since WholeExpression
    // already insists on the End token.
    if (tokens_[pos_].kind != Token::Kind::End) {
      return Fail("unexpected \"" + TokenText(tokens_[pos_]) + "\" in {% " +
                  std::string(statement) + " %}");
    }
    return {};
  }

  // Records the context a branch ends in; all branches of a block must agree.
  error::Result<void> EndBranch(Block& b, std::string_view what) {
    // The first branch to finish sets the context, and the later ones are compared with it.
    if (!b.haveJoined) {
      b.joined = ctx_;
      b.haveJoined = true;
      return {};
    }
    if (!Join(b.joined, ctx_)) {
      return Fail(std::string(what) + " ends in " + Describe(ctx_) + ", an earlier branch in " +
                  Describe(b.joined));
    }
    return {};
  }

  error::Result<void> If() {
    auto cond = WholeExpression();
    if (!cond) return std::unexpected(cond.error());
    Block b;
    b.kind = Block::Kind::If;
    b.line = line_;
    b.start = ctx_;
    Instruction i;
    i.op = OpCode::JumpUnless;
    i.expr = *cond;
    // The target stays open until the next elif, else or endif. In if a / elif b / else with one
    // text each, the code is 0 JumpUnless a, 1 text, 2 Jump, 3 JumpUnless b, 4 text, 5 Jump, 6
    // text: 0 goes to 3, 3 goes to 6, and both jumps go to 7.
    b.pending = Emit(std::move(i));
    blocks_.push_back(std::move(b));
    return {};
  }

  error::Result<void> Elif() {
    if (blocks_.empty() || blocks_.back().kind != Block::Kind::If || blocks_.back().sawElse) {
      return Fail("{% elif %} outside {% if %}");
    }
    auto cond = WholeExpression();
    if (!cond) return std::unexpected(cond.error());
    Block& b = blocks_.back();
    if (auto r = EndBranch(b, "this {% if %} branch"); !r) return r;
    Instruction jump;
    jump.op = OpCode::Jump;
    b.endJumps.push_back(Emit(std::move(jump)));
    // Patched after the Jump is emitted and before the new test, so a false condition lands on the
    // next test and not on the Jump of the branch it skipped.
    t_.code[*b.pending].target = Here();
    Instruction i;
    i.op = OpCode::JumpUnless;
    i.expr = *cond;
    b.pending = Emit(std::move(i));
    // The new branch runs instead of the earlier one, so it begins in the context of the opening
    // tag.
    ctx_ = b.start;
    return {};
  }

  error::Result<void> Else() {
    if (auto r = ExpectEnd("else"); !r) return r;
    if (blocks_.empty() || blocks_.back().sawElse)
      return Fail("{% else %} outside {% if %} or {% for %}");
    Block& b = blocks_.back();
    if (b.kind == Block::Kind::If) {
      if (auto r = EndBranch(b, "this {% if %} branch"); !r) return r;
      Instruction jump;
      jump.op = OpCode::Jump;
      b.endJumps.push_back(Emit(std::move(jump)));
      t_.code[*b.pending].target = Here();
      // An else has no condition that can fail, so EndIf must find nothing left to patch.
      b.pending.reset();
    } else {
      // Emits LoopNext first, so a loop that runs out of items falls through to the Jump below and
      // skips the else part. With LoopStart at 3, a one-instruction body at 4, LoopNext at 5 and
      // Jump at 6, an empty collection goes from 3 to 7.
      if (auto r = LoopBodyEnd(b); !r) return r;
      Instruction jump;
      jump.op = OpCode::Jump;
      b.endJumps.push_back(Emit(std::move(jump)));
      t_.code[*b.pending].target = Here();
      // The else part runs without an item, so the loop's names are no longer visible there. A
      // loop inside it takes the same depth again.
      scopes_.pop_back();
    }
    b.sawElse = true;
    ctx_ = b.start;
    return {};
  }

  error::Result<void> EndIf() {
    if (auto r = ExpectEnd("endif"); !r) return r;
    if (blocks_.empty() || blocks_.back().kind != Block::Kind::If)
      return Fail("{% endif %} without {% if %}");
    Block& b = blocks_.back();
    if (auto r = EndBranch(b, "this {% if %} branch"); !r) return r;
    // Without an else, the last condition still needs a place to go when it is false.
    if (b.pending) t_.code[*b.pending].target = Here();
    // A missing else counts as an empty branch that ends where the if began. EndBranch reads ctx_,
    // so the start context is put there for the check.
    if (!b.sawElse) {
      HtmlContext saved = ctx_;
      ctx_ = b.start;
      if (auto r = EndBranch(b, "the {% if %} without {% else %}"); !r) {
        ctx_ = saved;
        return Fail("{% if %} changes the context from " + Describe(b.start) + " to " +
                    Describe(saved) + "; add an {% else %} that does the same");
      }
    }
    // Runs after all branches are emitted, so each jump lands on the first instruction behind the
    // block.
    for (std::uint32_t j : b.endJumps) t_.code[j].target = Here();
    ctx_ = b.joined;
    blocks_.pop_back();
    return {};
  }

  error::Result<void> For() {
    Scope scope;
    if (tokens_[pos_].kind != Token::Kind::Name) return Fail("{% for %} needs a variable name");
    scope.first = tokens_[pos_++].text;
    if (tokens_[pos_].text == ",") {
      ++pos_;
      if (tokens_[pos_].kind != Token::Kind::Name)
        return Fail("{% for %} needs a second variable name");
      scope.second = tokens_[pos_++].text;
    }
    // "in" is an ordinary Name token, so its text has to be compared; Primary refuses it as a
    // value.
    if (tokens_[pos_].kind != Token::Kind::Name || tokens_[pos_].text != "in") {
      return Fail("{% for %} needs \"in\"");
    }
    ++pos_;
    // Depths run from 0 to kMaxLoopDepth - 1; with the limit at 8, a ninth nested loop fails here.
    if (scopes_.size() >= kMaxLoopDepth) return Fail("loops nest too deep");
    auto list = WholeExpression();
    if (!list) return std::unexpected(list.error());
    Block b;
    b.kind = Block::Kind::For;
    b.line = line_;
    b.start = ctx_;
    b.depth = static_cast<std::uint32_t>(scopes_.size());
    Instruction i;
    i.op = OpCode::LoopStart;
    i.expr = *list;
    // temps_ still counts the calls in the list expression, as WholeExpression resets it only when
    // it starts. Read it before another expression is parsed.
    i.keepCollection = temps_ > 0;
    i.depth = b.depth;
    b.pending = Emit(std::move(i));
    // Taken after LoopStart is emitted, so LoopNext returns to the body and does not start the
    // loop again.
    b.bodyStart = Here();
    // The names are added only after the list is parsed. In {% for x in x.children %} the second x
    // is therefore an outer variable or view data.
    scopes_.push_back(std::move(scope));
    blocks_.push_back(std::move(b));
    return {};
  }

  // The body of a loop runs again after itself, so it must end where it began.
  error::Result<void> LoopBodyEnd(Block& b) {
    // Joins a copy, so ctx_ still holds the real end of the body for the message.
    HtmlContext end = ctx_;
    if (!Join(end, b.start)) {
      return Fail("the {% for %} body starts in " + Describe(b.start) + " but ends in " +
                  Describe(ctx_));
    }
    Instruction next;
    next.op = OpCode::LoopNext;
    next.depth = b.depth;
    next.target = b.bodyStart;
    Emit(std::move(next));
    return {};
  }

  error::Result<void> EndFor() {
    if (auto r = ExpectEnd("endfor"); !r) return r;
    if (blocks_.empty() || blocks_.back().kind != Block::Kind::For)
      return Fail("{% endfor %} without {% for %}");
    Block& b = blocks_.back();
    if (!b.sawElse) {
      if (auto r = LoopBodyEnd(b); !r) return r;
      t_.code[*b.pending].target = Here();
      // With an else, the scope was already removed there; removing it again would drop the names
      // of an enclosing loop.
      scopes_.pop_back();
    } else {
      HtmlContext end = ctx_;
      if (!Join(end, b.start)) {
        return Fail("the {% for %} else branch ends in " + Describe(ctx_) + ", the loop body in " +
                    Describe(b.start));
      }
    }
    for (std::uint32_t j : b.endJumps) t_.code[j].target = Here();
    // Both the body and the else part were checked against the start context, so parsing goes on
    // from it.
    ctx_ = b.start;
    blocks_.pop_back();
    return {};
  }

  error::Result<void> Include() {
    if (tokens_[pos_].kind != Token::Kind::String)
      return Fail("{% include %} needs a template name in quotes");
    std::string name = tokens_[pos_++].value;
    if (auto r = ExpectEnd("include"); !r) return r;
    // Only the default context, the one a template starts in and must end in, is accepted here.
    if (!(ctx_ == HtmlContext{})) {
      return Fail("{% include %} must stand in HTML text, not inside " + Describe(ctx_));
    }
    Instruction i;
    i.op = OpCode::Include;
    i.name = std::move(name);
    Emit(std::move(i));
    return {};
  }

  // ---- expressions ----

  static std::string TokenText(const Token& t) {
    switch (t.kind) {
      case Token::Kind::End: return "end";
      case Token::Kind::String: return "\"" + t.value + "\"";
      default: return std::string(t.text);
    }
  }

  // Operands are added before the node that uses them, so a node's children have lower indexes
  // than the node itself.
  std::uint32_t Add(Node n) {
    t_.nodes.push_back(std::move(n));
    return static_cast<std::uint32_t>(t_.nodes.size() - 1);
  }

  error::Result<std::uint32_t> WholeExpression() {
    // Temp slots are numbered afresh for each expression, so the call limit applies to one
    // expression and not to the template.
    temps_ = 0;
    auto e = OrExpr();
    if (!e) return e;
    if (tokens_[pos_].kind != Token::Kind::End) {
      return Fail("unexpected \"" + TokenText(tokens_[pos_]) + "\" in expression");
    }
    return e;
  }

  bool AtName(std::string_view w) const {
    return tokens_[pos_].kind == Token::Kind::Name && tokens_[pos_].text == w;
  }

  // Binds loosest of the operators, and the loop groups to the left: a or b or c becomes Or(Or(a,
  // b), c).
  error::Result<std::uint32_t> OrExpr() {
    auto left = AndExpr();
    while (left && AtName("or")) {
      ++pos_;
      auto right = AndExpr();
      if (!right) return right;
      Node n;
      n.kind = NodeKind::Or;
      n.a = *left;
      n.b = *right;
      left = Add(std::move(n));
    }
    return left;
  }

  error::Result<std::uint32_t> AndExpr() {
    auto left = NotExpr();
    while (left && AtName("and")) {
      ++pos_;
      auto right = NotExpr();
      if (!right) return right;
      Node n;
      n.kind = NodeKind::And;
      n.a = *left;
      n.b = *right;
      left = Add(std::move(n));
    }
    return left;
  }

  // Binds looser than a comparison, so not a == b negates the whole comparison. The recursion
  // allows not not a.
  error::Result<std::uint32_t> NotExpr() {
    if (AtName("not")) {
      ++pos_;
      auto operand = NotExpr();
      if (!operand) return operand;
      Node n;
      n.kind = NodeKind::Not;
      n.a = *operand;
      return Add(std::move(n));
    }
    return Comparison();
  }

  // Takes at most one operator. In a < b < c the second "<" is left over, and WholeExpression
  // reports it as unexpected.
  error::Result<std::uint32_t> Comparison() {
    auto left = Postfix();
    if (!left) return left;
    const Token& t = tokens_[pos_];
    if (t.kind != Token::Kind::Punct) return left;
    static constexpr std::pair<std::string_view, CompareOp> kOps[] = {
        {"==", CompareOp::Eq}, {"!=", CompareOp::Ne}, {"<", CompareOp::Lt},
        {"<=", CompareOp::Le}, {">", CompareOp::Gt},  {">=", CompareOp::Ge}};
    for (const auto& [text, op] : kOps) {
      if (t.text != text) continue;
      ++pos_;
      auto right = Postfix();
      if (!right) return right;
      Node n;
      n.kind = NodeKind::Compare;
      n.op = static_cast<std::uint8_t>(op);
      n.a = *left;
      n.b = *right;
      return Add(std::move(n));
    }
    return left;
  }

  // Wraps the value once per suffix, from left to right: a.b[0] becomes Index(Field(a, b), 0).
  error::Result<std::uint32_t> Postfix() {
    auto value = Primary();
    while (value) {
      const Token& t = tokens_[pos_];
      if (t.kind == Token::Kind::Punct && t.text == ".") {
        ++pos_;
        if (tokens_[pos_].kind != Token::Kind::Name) return Fail("a field name must follow \".\"");
        Node n;
        n.kind = NodeKind::Field;
        n.a = *value;
        n.text = tokens_[pos_++].text;
        value = Add(std::move(n));
      } else if (t.kind == Token::Kind::Punct && t.text == "[") {
        ++pos_;
        // The key is a full expression, and nested brackets are consumed inside this call, so the
        // "]" tested next belongs to this "[".
        auto key = OrExpr();
        if (!key) return key;
        if (tokens_[pos_].text != "]" || tokens_[pos_].kind != Token::Kind::Punct)
          return Fail("missing \"]\"");
        ++pos_;
        Node n;
        n.kind = NodeKind::Index;
        n.a = *value;
        n.b = *key;
        value = Add(std::move(n));
      } else {
        break;
      }
    }
    return value;
  }

  // Gives the node a ready Value beside its raw text or number, according to its kind.
  error::Result<std::uint32_t> Literal(Node n) {
    switch (n.kind) {
      case NodeKind::Text: n.literal = Value(n.text); break;
      case NodeKind::Int: n.literal = Value(n.number); break;
      case NodeKind::Bool: n.literal = Value(n.number != 0); break;
      default: break;
    }
    return Add(std::move(n));
  }

  error::Result<std::uint32_t> Integer(std::string_view digits, bool negative) {
    // The sign is parsed together with the digits. -9223372036854775808 fits in 64 bits, while its
    // digits alone would overflow.
    std::string text = negative ? "-" + std::string(digits) : std::string(digits);
    Node n;
    n.kind = NodeKind::Int;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n.number);
    if (ec != std::errc() || end != text.data() + text.size())
      return Fail("integer " + text + " is out of range");
    return Literal(std::move(n));
  }

  error::Result<std::uint32_t> Primary() {
    const Token& t = tokens_[pos_];
    switch (t.kind) {
      case Token::Kind::End: return Fail("missing value at the end of the expression");
      case Token::Kind::String: {
        Node n;
        n.kind = NodeKind::Text;
        n.text = t.value;
        ++pos_;
        return Literal(std::move(n));
      }
      case Token::Kind::Int: ++pos_; return Integer(t.text, false);
      case Token::Kind::Punct:
        if (t.text == "(") {
          ++pos_;
          auto inner = OrExpr();
          if (!inner) return inner;
          if (tokens_[pos_].text != ")" || tokens_[pos_].kind != Token::Kind::Punct)
            return Fail("missing \")\"");
          ++pos_;
          return inner;
        }
        // Minus exists only as the sign of an integer, so -x and a - 1 are errors. Looking one
        // token ahead stays in range because the current token is not End.
        if (t.text == "-" && tokens_[pos_ + 1].kind == Token::Kind::Int) {
          pos_ += 2;
          return Integer(tokens_[pos_ - 1].text, true);
        }
        return Fail("unexpected \"" + std::string(t.text) + "\" in expression");
      case Token::Kind::Name: break;
    }
    const std::string_view name = t.text;
    ++pos_;
    if (name == "true" || name == "false") {
      Node n;
      n.kind = NodeKind::Bool;
      n.number = name == "true";
      return Literal(std::move(n));
    }
    if (name == "and" || name == "or" || name == "not" || name == "in") {
      return Fail("unexpected \"" + std::string(name) + "\" in expression");
    }
    // The parenthesis is checked before the scopes, so a loop variable does not hide a function of
    // the same name in a call.
    if (tokens_[pos_].kind == Token::Kind::Punct && tokens_[pos_].text == "(") return Call(name);
    // Searches from the innermost loop outwards, so an inner variable hides an outer one of the
    // same name.
    for (std::size_t d = scopes_.size(); d-- > 0;) {
      const Scope& s = scopes_[d];
      if (name == s.first || (!s.second.empty() && name == s.second)) {
        Node n;
        n.kind = NodeKind::LoopVar;
        n.a = static_cast<std::uint32_t>(d);
        // op tells which of the loop's variables is meant. If both share a name, the first one is
        // chosen.
        n.op = name == s.first ? 0 : 1;
        n.number = s.second.empty() ? 1 : 2;
        return Add(std::move(n));
      }
    }
    // Comes after the variable search, so a loop variable called loop wins. Outside a loop the
    // word is an ordinary view-data key.
    if (name == "loop" && !scopes_.empty()) return LoopFieldNode();
    Node n;
    n.kind = NodeKind::Data;
    n.text = name;
    return Add(std::move(n));
  }

  error::Result<std::uint32_t> LoopFieldNode() {
    // The second lookup runs only when the current token is ".", so at least the End token follows
    // it.
    if (tokens_[pos_].text != "." || tokens_[pos_ + 1].kind != Token::Kind::Name) {
      return Fail("loop must be followed by .index0, .index, .length, .first or .last");
    }
    const std::string_view field = tokens_[pos_ + 1].text;
    static constexpr std::pair<std::string_view, LoopField> kFields[] = {
        {"index0", LoopField::Index0},
        {"index", LoopField::Index},
        {"length", LoopField::Length},
        {"first", LoopField::First},
        {"last", LoopField::Last}};
    for (const auto& [text, f] : kFields) {
      if (field != text) continue;
      pos_ += 2;
      Node n;
      n.kind = NodeKind::LoopMeta;
      // Refers to the innermost loop; an outer loop's fields cannot be reached from within an
      // inner one.
      n.a = static_cast<std::uint32_t>(scopes_.size() - 1);
      n.op = static_cast<std::uint8_t>(f);
      return Add(std::move(n));
    }
    return Fail("loop has no field \"" + std::string(field) + "\"");
  }

  // Expects pos_ at the "(". Arguments are parsed first, then the name picks the kind of node.
  error::Result<std::uint32_t> Call(std::string_view name) {
    ++pos_;  // "("
    std::vector<std::uint32_t> args;
    if (!(tokens_[pos_].kind == Token::Kind::Punct && tokens_[pos_].text == ")")) {
      for (;;) {
        auto arg = OrExpr();
        if (!arg) return arg;
        args.push_back(*arg);
        const Token& t = tokens_[pos_];
        if (t.kind == Token::Kind::Punct && t.text == ",") {
          ++pos_;
          // After a comma another argument must follow, so f(1,) fails on the ")".
          continue;
        }
        if (t.kind == Token::Kind::Punct && t.text == ")") break;
        return Fail("missing \")\" after the arguments of " + std::string(name));
      }
    }
    ++pos_;  // ")"
    // Tested before the table, so a registered function called len is not reached.
    if (name == "len") {
      if (args.size() != 1) return Fail("len takes one argument");
      Node n;
      n.kind = NodeKind::Len;
      n.a = args[0];
      return Add(std::move(n));
    }
    auto f = FindFunction(name);
    if (!f) return Fail("function \"" + std::string(name) + "\" is not defined");
    const FunctionEntry& entry = functions_[*f];
    // Output already took the valid form, so a call that gets here has arguments, sits in a larger
    // expression or stands in a statement.
    if (entry.kind == FunctionEntry::Kind::Embed) {
      return Fail(std::string(name) + "() must be the whole insertion: {{ " + std::string(name) +
                  "() }}");
    }
    // These become a Trust node around the argument and use no temp slot.
    if (entry.kind == FunctionEntry::Kind::Trusted ||
        entry.kind == FunctionEntry::Kind::LineBreaks) {
      if (args.size() != 1) return Fail(std::string(name) + " takes one argument");
      Node n;
      n.kind = NodeKind::Trust;
      n.op = entry.kind == FunctionEntry::Kind::LineBreaks ? 1 : 0;
      n.a = args[0];
      return Add(std::move(n));
    }
    if (args.size() > kMaxArguments) return Fail("too many arguments for " + std::string(name));
    if (temps_ >= kMaxTemps) return Fail("too many function calls in one expression");
    Node n;
    n.kind = NodeKind::Call;
    n.a = *f;
    // Inner calls are numbered while the arguments are parsed. In f(g(1), 2), g gets temp 0 and f
    // gets temp 1.
    n.temp = temps_++;
    // Read after the arguments are parsed, because nested calls append their own first. In f(g(1),
    // 2), g holds entry 0 and f holds entries 1 and 2, so each call's list stays in one piece.
    n.argsBegin = static_cast<std::uint32_t>(t_.args.size());
    n.argsCount = static_cast<std::uint32_t>(args.size());
    t_.args.insert(t_.args.end(), args.begin(), args.end());
    return Add(std::move(n));
  }

  Template t_;
  // Held by reference, so the caller's table must live as long as the parse.
  const FunctionTable& functions_;
  HtmlContext ctx_;
  std::vector<Block> blocks_;
  std::vector<Scope> scopes_;
  std::vector<Token> tokens_;
  // Moves only past a token that has been checked not to be End, which keeps it inside tokens_.
  std::size_t pos_ = 0;
  std::uint32_t temps_ = 0;
  // Set from each segment before it is parsed, and used for both errors and instructions.
  std::uint32_t line_ = 1;
};

}  // namespace

error::Result<Template> Parse(std::string name, std::string source,
                              const FunctionTable& functions) {
  return Parser(std::move(name), std::move(source), functions).Run();
}

}  // namespace view::detail
