// The field table a form record declares once; the binder and the validator both read it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace form {

// What a field holds: one text, a flag, or a list of texts (one element per posted value).
enum class Kind { Text, Flag, TextList };

// One bindable field of a record: its record field name ("PublishTime"), its form name
// ("publish_time"), its validation rules ("required,max=255", empty for none) and the member.
template <class Record>
struct Field {
  using Member =
      std::variant<std::string Record::*, bool Record::*, std::vector<std::string> Record::*>;

  std::string_view name;
  std::string_view formName;
  std::string_view rules;
  Member member;

  constexpr Kind GetKind() const noexcept { return static_cast<Kind>(member.index()); }
};

// Specialised once per record, beside the record:
//   template <> struct form::Fields<models::TagForm> {
//     static constexpr std::string_view record = "TagForm";
//     static constexpr std::array<form::Field<models::TagForm>, 2> list{{...}};
//   };
// Fields missing from the list (ids, handler-owned state) are never bound nor validated.
template <class Record>
struct Fields;

}  // namespace form
