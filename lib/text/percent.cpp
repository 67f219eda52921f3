/*
 * Decodes straight into the caller's string and cuts it back to its old length on failure.
 */
#include "lib/text/percent.hpp"

#include "lib/text/ascii.hpp"
#include "lib/text/utf8.hpp"

namespace text {

bool AppendPercentDecoded(std::string& out, std::string_view raw) {
  const std::size_t before = out.size();
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      out.push_back(raw[i]);
      continue;
    }
    const int byte = PercentByte(raw, i);
    if (byte < 0) {
      out.resize(before);
      return false;
    }
    out.push_back(static_cast<char>(byte));
    // Skips the two digits; the loop's own step passes the "%".
    i += 2;
  }
  // Checked after the loop because one character may span several escapes.
  if (!IsValid(std::string_view(out).substr(before))) {
    out.resize(before);
    return false;
  }
  return true;
}

}  // namespace text
