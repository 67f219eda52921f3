// The stored tag record.
#pragma once

#include <cstdint>
#include <string>

namespace models {

struct Tag {
  std::int64_t ID = 0;
  std::string Tag;  // display text
  std::string URL;

  bool operator==(const models::Tag&) const = default;
};

}  // namespace models
