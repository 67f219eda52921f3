// Small ASCII text helpers of the body readers.
#pragma once

#include <string_view>

namespace form {

// ASCII case-insensitive equality, the comparison of keys, header names and parameters.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) noexcept;

// Without leading and trailing blanks and tabs.
std::string_view TrimBlanks(std::string_view s) noexcept;

}  // namespace form
