// Splits template source into literal text and tags ({{ }}, {% %}, {# #}),
// with the "-" white-space trimming already applied to the text around tags.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "lib/error/error.hpp"

namespace view::detail {

struct Segment {
  enum class Kind : std::uint8_t { Text, Output, Statement };
  Kind kind = Kind::Text;
  // Text: the literal bytes; tags: the inside, without delimiters and trim marks.
  std::uint32_t begin = 0;
  std::uint32_t length = 0;
  std::uint32_t line = 1;
};

// Fails with "<line>: <what>" on an unclosed tag; the caller adds the template name.
struct LexError {
  std::uint32_t line;
  const char* what;
};

std::expected<std::vector<Segment>, LexError> Split(std::string_view source);

}  // namespace view::detail
