// Presentation record of a tag.
#pragma once

#include <cstdint>
#include <string>

namespace dto {

struct TagDTO {
  std::int64_t ID = 0;
  std::string URL;
  std::string Tag;
};

}  // namespace dto
