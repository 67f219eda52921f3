/*
 * Narrows the given view from both ends without copying, so the result still points into the
 * caller's text.
 */
#include "lib/form/text.hpp"

namespace form {
std::string_view TrimBlanks(std::string_view s) noexcept {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace form
