// The tag form of the administration pages.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/form/fields.hpp"

namespace models {

struct TagForm {
  std::int64_t ID = 0;  // set from the route, never from the body
  std::string Tag;      // display text
  std::string URL;
};

}  // namespace models

// The bound and validated fields; ID is never read from a body.
template <>
struct form::Fields<models::TagForm> {
  using F = form::Field<models::TagForm>;
  using R = models::TagForm;
  static constexpr std::string_view record = "TagForm";
  static constexpr std::array<F, 2> list{{
      {"Tag", "tag", "required,max=255", &R::Tag},
      {"URL", "url", "required,max=255", &R::URL},
  }};
};
