// Gathers the values a body posts for a record's fields, then writes them all or none.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error/error.hpp"
#include "lib/form/target.hpp"

namespace form {

// How body keys name fields: by form name ("publish_time") or by record field name
// ("PublishTime"); both ignore letter case.
enum class MatchBy { FormName, FieldName };

class Collector {
 public:
  Collector(std::span<const Target> targets, MatchBy matchBy);

  // The index of the target a key names, or nullopt for keys of no field.
  std::optional<std::size_t> Find(std::string_view key) const noexcept;
  Kind KindOf(std::size_t target) const noexcept { return targets_[target].GetKind(); }

  // A posted text value: a text field takes the last one, a list appends it,
  // a flag converts it (see ParseFlag).
  void PostText(std::size_t target, std::string_view key, std::string value);
  void PostFlag(std::size_t target, bool value);
  // A whole list at once (a JSON array): replaces earlier values of that list.
  void PostList(std::size_t target, std::vector<std::string> values);
  // A value of the wrong shape or an unconvertible text under `key`.
  void Fail(std::string_view key, std::string_view reason);

  // Writes the collected values into the targets, or, after any failure, writes
  // nothing and returns one error naming the first failing key and counting the others.
  error::Result<void> Apply();

 private:
  struct Pending {
    bool posted = false;
    std::string text;
    bool flag = false;
    std::vector<std::string> list;
  };

  std::span<const Target> targets_;
  MatchBy matchBy_;
  std::vector<Pending> pending_;
  std::string firstFailure_;
  std::size_t failures_ = 0;
};

// The flag texts of HTML forms: true from "on", "1", "t", "T", "true", "TRUE", "True";
// false from "0", "f", "F", "false", "FALSE", "False" and the empty text; nullopt otherwise.
std::optional<bool> ParseFlag(std::string_view text) noexcept;

}  // namespace form
