// Small ASCII text helpers of the body readers.
#pragma once

#include <string_view>

#include "lib/text/ascii.hpp"

namespace form {

// ASCII case-insensitive equality, the comparison of keys, header names and parameters.
using text::EqualsIgnoreCase;

// Without leading and trailing blanks and tabs.
std::string_view TrimBlanks(std::string_view s) noexcept;

}  // namespace form
