// The template interpreter. It evaluates expressions to Refs that point into
// the view data, so reading values copies nothing and allocates nothing.
#include "lib/view/execute.hpp"

#include <charconv>

#include "lib/view/escape.hpp"
#include "lib/view/ref.hpp"

namespace view::detail {
namespace {

struct Loop {
  const List* list = nullptr;
  const Map* map = nullptr;
  Map::const_iterator it{};
  std::size_t index = 0;
  std::size_t length = 0;
  Value keep;  // holds a collection that came from a function result
};

const char* KindName(const Ref& r) {
  switch (r.kind) {
    case Ref::Kind::Null:
      return "a missing value";
    case Ref::Kind::Bool:
      return "a flag";
    case Ref::Kind::Int:
      return "an integer";
    case Ref::Kind::Text:
      return "a text";
    case Ref::Kind::Trusted:
      return "trusted HTML";
    case Ref::Kind::List:
      return "a list";
    case Ref::Kind::Map:
      return "a map";
  }
  return "a value";
}

bool IsText(const Ref& r) { return r.kind == Ref::Kind::Text || r.kind == Ref::Kind::Trusted; }

Value ToValue(const Ref& r) {
  if (r.origin != nullptr) return *r.origin;
  switch (r.kind) {
    case Ref::Kind::Bool:
      return Value(r.number != 0);
    case Ref::Kind::Int:
      return Value(r.number);
    case Ref::Kind::Text:
      return Value(std::string(r.text));
    case Ref::Kind::Trusted:
      return Value(TrustedHtml{std::string(r.text)});
    default:
      return Value();
  }
}

class Executor {
 public:
  Executor(const Template& t, RenderState& s) : t_(t), s_(s) {}

  error::Result<void> Run() {
    const auto& code = t_.code;
    std::size_t pc = 0;
    while (pc < code.size()) {
      const Instruction& i = code[pc];
      line_ = i.line;
      switch (i.op) {
        case OpCode::Text:
          s_.out.append(t_.source.data() + i.begin, i.length);
          ++pc;
          break;
        case OpCode::Output: {
          auto v = Eval(i.expr);
          if (!v) return std::unexpected(v.error());
          if (!WriteEscaped(s_.out, i.escaping, *v)) {
            return Fail(std::string("cannot insert ") + KindName(*v) + " here");
          }
          ++pc;
          break;
        }
        case OpCode::JumpUnless: {
          auto v = Eval(i.expr);
          if (!v) return std::unexpected(v.error());
          pc = Truthy(*v) ? pc + 1 : i.target;
          break;
        }
        case OpCode::Jump:
          pc = i.target;
          break;
        case OpCode::LoopStart: {
          auto v = Eval(i.expr);
          if (!v) return std::unexpected(v.error());
          Loop& l = loops_[i.depth];
          l = Loop{};
          if (v->kind == Ref::Kind::List && !v->list->empty()) {
            l.list = v->list;
            l.length = v->list->size();
          } else if (v->kind == Ref::Kind::Map && !v->map->empty()) {
            l.map = v->map;
            l.it = v->map->begin();
            l.length = v->map->size();
          } else if (v->kind == Ref::Kind::Null || v->kind == Ref::Kind::List ||
                     v->kind == Ref::Kind::Map) {
            pc = i.target;
            break;
          } else {
            return Fail(std::string("cannot loop over ") + KindName(*v));
          }
          if (i.keepCollection && v->origin != nullptr) l.keep = *v->origin;
          ++pc;
          break;
        }
        case OpCode::LoopNext: {
          Loop& l = loops_[i.depth];
          ++l.index;
          if (l.map != nullptr) ++l.it;
          if (l.index < l.length) {
            pc = i.target;
          } else {
            l.keep = Value();
            ++pc;
          }
          break;
        }
        case OpCode::Include: {
          if (i.included == nullptr) return Fail("template \"" + i.name + "\" does not exist");
          if (s_.includeDepth >= kMaxIncludeDepth) return Fail("includes nest too deep");
          ++s_.includeDepth;
          auto r = Execute(*i.included, s_);
          --s_.includeDepth;
          if (!r) return r;
          ++pc;
          break;
        }
        case OpCode::Embed: {
          const Template* page = s_.page;
          if (page == nullptr) {
            s_.out.append(kLayoutCalledUnexpectedly);
          } else {
            // The page and what it includes run outside the layout: their own
            // embed() calls cannot recurse into the page.
            s_.page = nullptr;
            auto r = Execute(*page, s_);
            s_.page = page;
            if (!r) AppendHtmlEscaped(s_.out, r.error().Message());
          }
          ++pc;
          break;
        }
      }
    }
    return {};
  }

 private:
  std::unexpected<error::Error> Fail(std::string what) const {
    return error::Fail("template: " + t_.name + ":" + std::to_string(line_) + ": " + what);
  }

  error::Result<Ref> Eval(std::uint32_t index) {
    const Node& n = t_.nodes[index];
    switch (n.kind) {
      case NodeKind::Text:
      case NodeKind::Int:
      case NodeKind::Bool:
        return Ref::Of(n.literal);
      case NodeKind::Data: {
        auto it = s_.data.find(n.text);
        return it == s_.data.end() ? Ref::Null() : Ref::Of(it->second);
      }
      case NodeKind::LoopVar: {
        const Loop& l = loops_[n.a];
        if (l.list != nullptr) {
          if (n.number == 2 && n.op == 0) return Ref::Int(static_cast<std::int64_t>(l.index));
          return Ref::Of((*l.list)[l.index]);
        }
        if (n.number == 2 && n.op == 1) return Ref::Of(l.it->second);
        return Ref::Text(l.it->first);
      }
      case NodeKind::LoopMeta: {
        const Loop& l = loops_[n.a];
        switch (static_cast<LoopField>(n.op)) {
          case LoopField::Index0:
            return Ref::Int(static_cast<std::int64_t>(l.index));
          case LoopField::Index:
            return Ref::Int(static_cast<std::int64_t>(l.index + 1));
          case LoopField::Length:
            return Ref::Int(static_cast<std::int64_t>(l.length));
          case LoopField::First:
            return Ref::Bool(l.index == 0);
          case LoopField::Last:
            return Ref::Bool(l.index + 1 == l.length);
        }
        return Ref::Null();
      }
      case NodeKind::Field: {
        auto base = Eval(n.a);
        if (!base) return base;
        if (base->kind == Ref::Kind::Null) return Ref::Null();
        if (base->kind != Ref::Kind::Map) {
          return Fail("cannot read field " + n.text + " of " + KindName(*base));
        }
        auto it = base->map->find(n.text);
        return it == base->map->end() ? Ref::Null() : Ref::Of(it->second);
      }
      case NodeKind::Index:
        return Index(n);
      case NodeKind::Call:
        return Call(n);
      case NodeKind::Trust: {
        auto v = Eval(n.a);
        if (!v) return v;
        if (v->kind == Ref::Kind::Text) {
          v->kind = Ref::Kind::Trusted;
          v->origin = nullptr;
        }
        return v;
      }
      case NodeKind::Len: {
        auto v = Eval(n.a);
        if (!v) return v;
        switch (v->kind) {
          case Ref::Kind::Null:
            return Ref::Int(0);
          case Ref::Kind::Text:
          case Ref::Kind::Trusted: {
            std::int64_t count = 0;
            for (char c : v->text) count += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
            return Ref::Int(count);
          }
          case Ref::Kind::List:
            return Ref::Int(static_cast<std::int64_t>(v->list->size()));
          case Ref::Kind::Map:
            return Ref::Int(static_cast<std::int64_t>(v->map->size()));
          default:
            return Fail(std::string("len of ") + KindName(*v));
        }
      }
      case NodeKind::Not: {
        auto v = Eval(n.a);
        if (!v) return v;
        return Ref::Bool(!Truthy(*v));
      }
      case NodeKind::And:
      case NodeKind::Or: {
        auto left = Eval(n.a);
        if (!left) return left;
        if (Truthy(*left) == (n.kind == NodeKind::Or)) return left;
        return Eval(n.b);
      }
      case NodeKind::Compare:
        return Compare(n);
    }
    return Ref::Null();
  }

  error::Result<Ref> Index(const Node& n) {
    auto base = Eval(n.a);
    if (!base) return base;
    auto key = Eval(n.b);
    if (!key) return key;
    if (base->kind == Ref::Kind::Null || key->kind == Ref::Kind::Null) return Ref::Null();
    if (base->kind == Ref::Kind::Map) {
      std::array<char, 24> digits;
      std::string_view k;
      if (IsText(*key)) {
        k = key->text;
      } else if (key->kind == Ref::Kind::Int) {
        auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), key->number);
        k = std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data()));
      } else {
        return Fail(std::string("cannot index a map with ") + KindName(*key));
      }
      auto it = base->map->find(k);
      return it == base->map->end() ? Ref::Null() : Ref::Of(it->second);
    }
    if (base->kind == Ref::Kind::List) {
      if (key->kind != Ref::Kind::Int)
        return Fail(std::string("cannot index a list with ") + KindName(*key));
      if (key->number < 0 || static_cast<std::uint64_t>(key->number) >= base->list->size())
        return Ref::Null();
      return Ref::Of((*base->list)[static_cast<std::size_t>(key->number)]);
    }
    return Fail(std::string("cannot index ") + KindName(*base));
  }

  error::Result<Ref> Call(const Node& n) {
    std::array<Value, kMaxArguments> args;
    for (std::uint32_t k = 0; k < n.argsCount; ++k) {
      auto v = Eval(t_.args[n.argsBegin + k]);
      if (!v) return v;
      args[k] = ToValue(*v);
    }
    const FunctionEntry& f = s_.functions[n.a];
    auto result = f.function(std::span<const Value>(args.data(), n.argsCount));
    if (!result) return Fail("error calling " + f.name + ": " + result.error().Message());
    Value& slot = s_.temps[n.temp];
    slot = std::move(*result);
    return Ref::Of(slot);
  }

  error::Result<Ref> Compare(const Node& n) {
    auto a = Eval(n.a);
    if (!a) return a;
    auto b = Eval(n.b);
    if (!b) return b;
    const auto op = static_cast<CompareOp>(n.op);
    if (op == CompareOp::Eq || op == CompareOp::Ne) {
      bool equal;
      if (IsText(*a) && IsText(*b)) {
        equal = a->text == b->text;
      } else if (a->kind != b->kind) {
        equal = false;
      } else {
        switch (a->kind) {
          case Ref::Kind::Null:
            equal = true;
            break;
          case Ref::Kind::List:
            equal = a->list == b->list;
            break;
          case Ref::Kind::Map:
            equal = a->map == b->map;
            break;
          default:
            equal = a->number == b->number;
            break;
        }
      }
      return Ref::Bool(equal == (op == CompareOp::Eq));
    }
    // Ordering with a missing value is false, like the missing value itself.
    if (a->kind == Ref::Kind::Null || b->kind == Ref::Kind::Null) return Ref::Bool(false);
    int order;
    if (a->kind == Ref::Kind::Int && b->kind == Ref::Kind::Int) {
      order = a->number < b->number ? -1 : a->number > b->number ? 1 : 0;
    } else if (IsText(*a) && IsText(*b)) {
      int c = a->text.compare(b->text);
      order = c < 0 ? -1 : c > 0 ? 1 : 0;
    } else {
      return Fail(std::string("cannot compare ") + KindName(*a) + " with " + KindName(*b));
    }
    switch (op) {
      case CompareOp::Lt:
        return Ref::Bool(order < 0);
      case CompareOp::Le:
        return Ref::Bool(order <= 0);
      case CompareOp::Gt:
        return Ref::Bool(order > 0);
      default:
        return Ref::Bool(order >= 0);
    }
  }

  const Template& t_;
  RenderState& s_;
  std::array<Loop, kMaxLoopDepth> loops_{};
  std::uint32_t line_ = 0;
};

}  // namespace

error::Result<void> Execute(const Template& t, RenderState& state) {
  return Executor(t, state).Run();
}

}  // namespace view::detail
