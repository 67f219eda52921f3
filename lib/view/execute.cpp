// The template interpreter. It evaluates expressions to Refs that point into
// the view data, so reading values copies nothing and allocates nothing.
#include "lib/view/execute.hpp"

#include <bit>
#include <charconv>
#include <cstring>
#include <optional>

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
    case Ref::Kind::Null: return "a missing value";
    case Ref::Kind::Bool: return "a flag";
    case Ref::Kind::Int: return "an integer";
    case Ref::Kind::Text:
    case Ref::Kind::LineBroken: return "a text";
    case Ref::Kind::Trusted: return "trusted HTML";
    case Ref::Kind::List: return "a list";
    case Ref::Kind::Map: return "a map";
  }
  return "a value";
}

bool IsText(const Ref& r) {
  return r.kind == Ref::Kind::Text || r.kind == Ref::Kind::Trusted ||
         r.kind == Ref::Kind::LineBroken;
}

Value ToValue(const Ref& r) {
  if (r.origin != nullptr) return *r.origin;
  switch (r.kind) {
    case Ref::Kind::Bool: return Value(r.number != 0);
    case Ref::Kind::Int: return Value(r.number);
    case Ref::Kind::Text:
    case Ref::Kind::LineBroken: return Value(std::string(r.text));
    case Ref::Kind::Trusted: return Value(TrustedHtml{std::string(r.text)});
    default: return Value();
  }
}

// A key as the parser left it, compared with the map's keys inline in the
// order of std::string (bytes as unsigned char, then length): keys are short,
// and a call to memcmp per tree level cost more than the comparison itself.
struct Key {
  std::string_view text;
};

// The big-endian number of eight bytes: numbers order as the bytes do.
inline std::uint64_t Load8(const char* p) {
  std::uint64_t x;
  std::memcpy(&x, p, 8);
  if constexpr (std::endian::native == std::endian::little) x = std::byteswap(x);
  return x;
}

inline std::uint32_t Load4(const char* p) {
  std::uint32_t x;
  std::memcpy(&x, p, 4);
  if constexpr (std::endian::native == std::endian::little) x = std::byteswap(x);
  return x;
}

// The first k (1 to 7) bytes as a number that orders as those bytes do among
// runs of the same length: two overlapping 4-byte loads, or three single bytes.
inline std::uint64_t LoadShort(const char* p, std::size_t k) {
  if (k >= 4) return (std::uint64_t{Load4(p)} << 32) | Load4(p + k - 4);
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (std::uint64_t{u[0]} << 16) | (std::uint64_t{u[k / 2]} << 8) | u[k - 1];
}

inline int CompareBytes(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  const char* p = a.data();
  const char* q = b.data();
  // The keys of one record mostly differ in their first byte.
  if (n != 0 && p[0] != q[0]) {
    return static_cast<unsigned char>(p[0]) < static_cast<unsigned char>(q[0]) ? -1 : 1;
  }
  if (n >= 8) {
    // Eight bytes at a time; the last step overlaps bytes already found equal.
    for (std::size_t i = 0;; i += 8) {
      if (i + 8 > n) i = n - 8;
      const std::uint64_t x = Load8(p + i);
      const std::uint64_t y = Load8(q + i);
      if (x != y) return x < y ? -1 : 1;
      if (i + 8 == n) break;
    }
  } else if (n != 0) {
    const std::uint64_t x = LoadShort(p, n);
    const std::uint64_t y = LoadShort(q, n);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

inline bool operator<(const std::string& a, Key b) { return CompareBytes(a, b.text) < 0; }
inline bool operator<(Key a, const std::string& b) { return CompareBytes(a.text, b) < 0; }

inline const Value* Lookup(const Map& map, std::string_view key) {
  auto it = map.find(Key{key});
  return it == map.end() ? nullptr : &it->second;
}

// Stands for a view-data path looked up earlier in this render and not found.
const Value kMissing;

class Executor {
 public:
  Executor(const Template& t, RenderState& s) : t_(t), s_(s) {}

  error::Result<void> Run() {
    if (!Execute()) return std::unexpected(std::move(*failure_));
    return {};
  }

 private:
  bool Execute() {
    const Instruction* const code = t_.code.data();
    const std::size_t size = t_.code.size();
    const char* const source = t_.source.data();
    std::string& out = s_.out;
    std::size_t pc = 0;
    while (pc < size) {
      const Instruction& i = code[pc];
      switch (i.op) {
        case OpCode::Text:
          out.append(source + i.begin, i.length);
          ++pc;
          break;
        case OpCode::Output: {
          Ref v;
          if (!Eval(i.expr, v, i.line)) return false;
          if (!WriteEscaped(out, i.escaping, v)) {
            return Fail(i.line, std::string("cannot insert ") + KindName(v) + " here");
          }
          ++pc;
          break;
        }
        case OpCode::JumpUnless: {
          Ref v;
          if (!Eval(i.expr, v, i.line)) return false;
          pc = Truthy(v) ? pc + 1 : i.target;
          break;
        }
        case OpCode::Jump: pc = i.target; break;
        case OpCode::LoopStart: {
          Ref v;
          if (!Eval(i.expr, v, i.line)) return false;
          Loop& l = loops_[i.depth];
          l.list = nullptr;
          l.map = nullptr;
          l.index = 0;
          if (!l.keep.IsNull()) l.keep = Value();
          if (v.kind == Ref::Kind::List && !v.list->empty()) {
            l.list = v.list;
            l.length = v.list->size();
          } else if (v.kind == Ref::Kind::Map && !v.map->empty()) {
            l.map = v.map;
            l.it = v.map->begin();
            l.length = v.map->size();
          } else if (v.kind == Ref::Kind::Null || v.kind == Ref::Kind::List ||
                     v.kind == Ref::Kind::Map) {
            pc = i.target;
            break;
          } else {
            return Fail(i.line, std::string("cannot loop over ") + KindName(v));
          }
          if (i.keepCollection && v.origin != nullptr) l.keep = *v.origin;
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
            if (!l.keep.IsNull()) l.keep = Value();
            ++pc;
          }
          break;
        }
        case OpCode::Include: {
          if (i.included == nullptr) {
            return Fail(i.line, "template \"" + i.name + "\" does not exist");
          }
          if (s_.includeDepth >= kMaxIncludeDepth) return Fail(i.line, "includes nest too deep");
          ++s_.includeDepth;
          auto r = detail::Execute(*i.included, s_);
          --s_.includeDepth;
          if (!r) {
            failure_ = std::move(r.error());
            return false;
          }
          ++pc;
          break;
        }
        case OpCode::Embed: {
          const Template* page = s_.page;
          if (page == nullptr) {
            out.append(kLayoutCalledUnexpectedly);
          } else {
            // The page and what it includes run outside the layout: their own
            // embed() calls cannot recurse into the page.
            s_.page = nullptr;
            auto r = detail::Execute(*page, s_);
            s_.page = page;
            if (!r) AppendHtmlEscaped(out, r.error().Message());
          }
          ++pc;
          break;
        }
      }
    }
    return true;
  }

  // Records the failure of the instruction at `line`; always false. Failing,
  // indexing and comparing stay out of line (noinline) so that Eval, which runs
  // for every node, keeps a small frame.
  [[gnu::noinline]] bool Fail(std::uint32_t line, std::string what) {
    failure_ = error::Error("template: " + t_.name + ":" + std::to_string(line) + ": " + what);
    return false;
  }

  // The memo slot of a node whose value depends on the view data alone, or null.
  const Value** Remembered(const Node& n) {
    return n.slot == 0 ? nullptr : &s_.dataSlots[n.slot - 1];
  }

  static Ref Found(const Value* v) { return v == nullptr ? Ref::Null() : Ref::Of(*v); }
  static Ref Known(const Value* v) { return v == &kMissing ? Ref::Null() : Ref::Of(*v); }

  // The value a loop variable stands for when it is an item of its collection
  // (not an index or a key); null otherwise.
  const Value* LoopItem(const Node& n) const {
    const Loop& l = loops_[n.a];
    if (l.list != nullptr) return n.number == 2 && n.op == 0 ? nullptr : &(*l.list)[l.index];
    return n.number == 2 && n.op == 1 ? &l.it->second : nullptr;
  }

  // The value that node `n` stands for when it is at hand without evaluating:
  // a loop item, or a view-data path found earlier in this render; null otherwise.
  const Value* AtHand(const Node& n) const {
    if (n.kind == NodeKind::LoopVar) return LoopItem(n);
    if (n.slot == 0) return nullptr;
    const Value* v = s_.dataSlots[n.slot - 1];
    return v == &kMissing ? nullptr : v;
  }

  // Evaluates node `index` into `r`; false after recording a failure.
  bool Eval(std::uint32_t index, Ref& r, std::uint32_t line) {
    const Node& n = t_.nodes[index];
    switch (n.kind) {
      case NodeKind::Text:
      case NodeKind::Int:
      case NodeKind::Bool: r = Ref::Of(n.literal); return true;
      case NodeKind::Data: {
        const Value** known = Remembered(n);
        if (known != nullptr && *known != nullptr) {
          r = Known(*known);
          return true;
        }
        const Value* v = Lookup(s_.data, n.text);
        if (known != nullptr) *known = v != nullptr ? v : &kMissing;
        r = Found(v);
        return true;
      }
      case NodeKind::LoopVar: {
        const Loop& l = loops_[n.a];
        if (l.list != nullptr) {
          if (n.number == 2 && n.op == 0) {
            r = Ref::Int(static_cast<std::int64_t>(l.index));
          } else {
            r = Ref::Of((*l.list)[l.index]);
          }
        } else if (n.number == 2 && n.op == 1) {
          r = Ref::Of(l.it->second);
        } else {
          r = Ref::Text(l.it->first);
        }
        return true;
      }
      case NodeKind::LoopMeta: {
        const Loop& l = loops_[n.a];
        switch (static_cast<LoopField>(n.op)) {
          case LoopField::Index0: r = Ref::Int(static_cast<std::int64_t>(l.index)); return true;
          case LoopField::Index: r = Ref::Int(static_cast<std::int64_t>(l.index + 1)); return true;
          case LoopField::Length: r = Ref::Int(static_cast<std::int64_t>(l.length)); return true;
          case LoopField::First: r = Ref::Bool(l.index == 0); return true;
          case LoopField::Last: r = Ref::Bool(l.index + 1 == l.length); return true;
        }
        r = Ref::Null();
        return true;
      }
      case NodeKind::Field: {
        const Value** known = Remembered(n);
        if (known != nullptr && *known != nullptr) {
          r = Known(*known);
          return true;
        }
        // A field of a loop item (a.URL) or of a record already found
        // (article.Title) reads the record in place.
        if (const Value* base = AtHand(t_.nodes[n.a]); base != nullptr) {
          if (const Map* map = base->AsMap(); map != nullptr) {
            const Value* v = Lookup(*map, n.text);
            if (known != nullptr) *known = v != nullptr ? v : &kMissing;
            r = Found(v);
            return true;
          }
        }
        if (!Eval(n.a, r, line)) return false;
        const Value* v = nullptr;
        if (r.kind == Ref::Kind::Map) {
          v = Lookup(*r.map, n.text);
        } else if (r.kind != Ref::Kind::Null) {
          return Fail(line, "cannot read field " + n.text + " of " + KindName(r));
        }
        if (known != nullptr) *known = v != nullptr ? v : &kMissing;
        r = Found(v);
        return true;
      }
      case NodeKind::Index: return Index(n, r, line);
      case NodeKind::Call: return Call(n, r, line);
      case NodeKind::Trust:
        if (!Eval(n.a, r, line)) return false;
        if (r.kind == Ref::Kind::Text) {
          r.kind = n.op == 0 ? Ref::Kind::Trusted : Ref::Kind::LineBroken;
          r.origin = nullptr;
        }
        return true;
      case NodeKind::Len:
        if (!Eval(n.a, r, line)) return false;
        switch (r.kind) {
          case Ref::Kind::Null: r = Ref::Int(0); return true;
          case Ref::Kind::Text:
          case Ref::Kind::Trusted:
          case Ref::Kind::LineBroken: {
            std::int64_t count = 0;
            for (char c : r.text) count += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
            r = Ref::Int(count);
            return true;
          }
          case Ref::Kind::List:
            r = Ref::Int(static_cast<std::int64_t>(r.list->size()));
            return true;
          case Ref::Kind::Map: r = Ref::Int(static_cast<std::int64_t>(r.map->size())); return true;
          default: return Fail(line, std::string("len of ") + KindName(r));
        }
      case NodeKind::Not:
        if (!Eval(n.a, r, line)) return false;
        r = Ref::Bool(!Truthy(r));
        return true;
      case NodeKind::And:
      case NodeKind::Or:
        if (!Eval(n.a, r, line)) return false;
        if (Truthy(r) == (n.kind == NodeKind::Or)) return true;
        return Eval(n.b, r, line);
      case NodeKind::Compare: return Compare(n, r, line);
    }
    r = Ref::Null();
    return true;
  }

  [[gnu::noinline]] bool Index(const Node& n, Ref& r, std::uint32_t line) {
    Ref base;
    if (!Eval(n.a, base, line)) return false;
    Ref key;
    if (!Eval(n.b, key, line)) return false;
    if (base.kind == Ref::Kind::Null || key.kind == Ref::Kind::Null) {
      r = Ref::Null();
      return true;
    }
    if (base.kind == Ref::Kind::Map) {
      std::array<char, 24> digits;
      std::string_view k;
      if (IsText(key)) {
        k = key.text;
      } else if (key.kind == Ref::Kind::Int) {
        auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), key.number);
        k = std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data()));
      } else {
        return Fail(line, std::string("cannot index a map with ") + KindName(key));
      }
      const Value* v = Lookup(*base.map, k);
      r = v == nullptr ? Ref::Null() : Ref::Of(*v);
      return true;
    }
    if (base.kind == Ref::Kind::List) {
      if (key.kind != Ref::Kind::Int) {
        return Fail(line, std::string("cannot index a list with ") + KindName(key));
      }
      if (key.number < 0 || static_cast<std::uint64_t>(key.number) >= base.list->size()) {
        r = Ref::Null();
      } else {
        r = Ref::Of((*base.list)[static_cast<std::size_t>(key.number)]);
      }
      return true;
    }
    return Fail(line, std::string("cannot index ") + KindName(base));
  }

  bool Call(const Node& n, Ref& r, std::uint32_t line) {
    const FunctionEntry& f = s_.functions[n.a];
    if (n.argsCount == 0) return Keep(n, f, f.function(std::span<const Value>()), r, line);
    std::array<Value, kMaxArguments> args;
    for (std::uint32_t k = 0; k < n.argsCount; ++k) {
      Ref v;
      if (!Eval(t_.args[n.argsBegin + k], v, line)) return false;
      args[k] = ToValue(v);
    }
    return Keep(n, f, f.function(std::span<const Value>(args.data(), n.argsCount)), r, line);
  }

  // Keeps a function result in the call's temp slot for the rest of the render.
  bool Keep(const Node& n, const FunctionEntry& f, error::Result<Value>&& result, Ref& r,
            std::uint32_t line) {
    if (!result) return Fail(line, "error calling " + f.name + ": " + result.error().Message());
    Value& slot = s_.temps[n.temp];
    slot = std::move(*result);
    r = Ref::Of(slot);
    return true;
  }

  [[gnu::noinline]] bool Compare(const Node& n, Ref& r, std::uint32_t line) {
    Ref a;
    if (!Eval(n.a, a, line)) return false;
    Ref b;
    if (!Eval(n.b, b, line)) return false;
    const auto op = static_cast<CompareOp>(n.op);
    if (op == CompareOp::Eq || op == CompareOp::Ne) {
      bool equal;
      if (IsText(a) && IsText(b)) {
        equal = a.text == b.text;
      } else if (a.kind != b.kind) {
        equal = false;
      } else {
        switch (a.kind) {
          case Ref::Kind::Null: equal = true; break;
          case Ref::Kind::List: equal = a.list == b.list; break;
          case Ref::Kind::Map: equal = a.map == b.map; break;
          default: equal = a.number == b.number; break;
        }
      }
      r = Ref::Bool(equal == (op == CompareOp::Eq));
      return true;
    }
    // Ordering with a missing value is false, like the missing value itself.
    if (a.kind == Ref::Kind::Null || b.kind == Ref::Kind::Null) {
      r = Ref::Bool(false);
      return true;
    }
    int order;
    if (a.kind == Ref::Kind::Int && b.kind == Ref::Kind::Int) {
      order = a.number < b.number ? -1 : a.number > b.number ? 1 : 0;
    } else if (IsText(a) && IsText(b)) {
      int c = a.text.compare(b.text);
      order = c < 0 ? -1 : c > 0 ? 1 : 0;
    } else {
      return Fail(line, std::string("cannot compare ") + KindName(a) + " with " + KindName(b));
    }
    switch (op) {
      case CompareOp::Lt: r = Ref::Bool(order < 0); break;
      case CompareOp::Le: r = Ref::Bool(order <= 0); break;
      case CompareOp::Gt: r = Ref::Bool(order > 0); break;
      default: r = Ref::Bool(order >= 0); break;
    }
    return true;
  }

  const Template& t_;
  RenderState& s_;
  std::array<Loop, kMaxLoopDepth> loops_{};
  std::optional<error::Error> failure_;
};

}  // namespace

error::Result<void> Execute(const Template& t, RenderState& state) {
  return Executor(t, state).Run();
}

}  // namespace view::detail
