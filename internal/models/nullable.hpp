// A text column that may be NULL.
#pragma once

#include <string>

namespace models {

// Absent means NULL in the database; an absent value's text is empty.
struct NullString {
  std::string String;
  bool Valid = false;

  static NullString Of(std::string text) { return {std::move(text), true}; }
  bool operator==(const NullString&) const = default;
};

}  // namespace models
