// A read-only reference to a value during evaluation: points into the view data,
// a loop's collection, a literal or a function result, and never copies it.
#pragma once

#include <cstdint>
#include <string_view>

#include "lib/view/value.hpp"

namespace view::detail {

struct Ref {
  // LineBroken: a text whose exact "<br>" markers are line breaks in HTML text.
  enum class Kind : std::uint8_t { Null, Bool, Int, Text, Trusted, LineBroken, List, Map };

  Kind kind = Kind::Null;
  // Only the member of the kind is set: the Ref stays 32 bytes, and evaluation
  // copies and clears Refs at every step.
  union {
    std::int64_t number;    // Bool, Int
    std::string_view text;  // Text, Trusted, LineBroken
    const List* list;       // List
    const Map* map;         // Map
  };
  const Value* origin = nullptr;  // the value this refers to, when there is one

  Ref() : number(0) {}

  static Ref Null() { return {}; }
  static Ref Bool(bool b) {
    Ref r;
    r.kind = Kind::Bool;
    r.number = b;
    return r;
  }
  static Ref Int(std::int64_t i) {
    Ref r;
    r.kind = Kind::Int;
    r.number = i;
    return r;
  }
  static Ref Text(std::string_view s) {
    Ref r;
    r.kind = Kind::Text;
    r.text = s;
    return r;
  }
  static Ref Of(const Value& v);
};

inline Ref Ref::Of(const Value& v) {
  Ref r;
  r.origin = &v;
  const Value::Storage& s = v.Get();
  // The alternatives in the order of Value::Storage.
  switch (s.index()) {
    case 1:
      r.kind = Kind::Bool;
      r.number = *std::get_if<bool>(&s);
      break;
    case 2:
      r.kind = Kind::Int;
      r.number = *std::get_if<std::int64_t>(&s);
      break;
    case 3:
      r.kind = Kind::Text;
      r.text = *std::get_if<std::string>(&s);
      break;
    case 4:
      r.kind = Kind::Trusted;
      r.text = std::get_if<TrustedHtml>(&s)->html;
      break;
    case 5:
      r.kind = Kind::List;
      r.list = std::get_if<std::shared_ptr<const List>>(&s)->get();
      break;
    case 6:
      r.kind = Kind::Map;
      r.map = std::get_if<std::shared_ptr<const Map>>(&s)->get();
      break;
    default: break;
  }
  return r;
}

inline bool Truthy(const Ref& r) {
  switch (r.kind) {
    case Ref::Kind::Null: return false;
    case Ref::Kind::Bool:
    case Ref::Kind::Int: return r.number != 0;
    case Ref::Kind::Text:
    case Ref::Kind::Trusted:
    case Ref::Kind::LineBroken: return !r.text.empty();
    case Ref::Kind::List: return !r.list->empty();
    case Ref::Kind::Map: return !r.map->empty();
  }
  return false;
}

}  // namespace view::detail
