// A record field as the binder fills it: names, kind and where the value goes.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/form/fields.hpp"

namespace form {

struct Target {
  using Slot = std::variant<std::string*, bool*, std::vector<std::string>*>;

  std::string_view name;      // matched by JSON and XML bodies
  std::string_view formName;  // matched by URL-encoded and multipart bodies
  Slot slot;

  Kind GetKind() const noexcept { return static_cast<Kind>(slot.index()); }
};

// The targets of every field in the table of `Record`, pointing into `record`.
template <class Record>
auto TargetsOf(Record& record) {
  constexpr auto& list = Fields<Record>::list;
  std::array<Target, list.size()> targets;
  for (std::size_t i = 0; i < list.size(); ++i) {
    targets[i].name = list[i].name;
    targets[i].formName = list[i].formName;
    targets[i].slot =
        std::visit([&](auto member) -> Target::Slot { return &(record.*member); }, list[i].member);
  }
  return targets;
}

}  // namespace form
