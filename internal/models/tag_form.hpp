// The tag form of the administration pages.
#pragma once

#include <cstdint>
#include <string>

namespace models {

struct TagForm {
  std::int64_t ID = 0;  // set from the route, never from the body
  std::string Tag;      // display text
  std::string URL;
};

}  // namespace models
