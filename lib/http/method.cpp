/*
 * Finds a name's index in kMethodNames, whose order must match the Method enumerators.
 */
#include "lib/http/method.hpp"

namespace http {

std::optional<Method> ParseMethod(std::string_view text) noexcept {
  for (std::size_t i = 0; i < kMethodNames.size(); ++i) {
    if (kMethodNames[i] == text) return static_cast<Method>(i);
  }
  return std::nullopt;
}

}  // namespace http
