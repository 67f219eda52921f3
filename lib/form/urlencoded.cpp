#include "lib/form/urlencoded.hpp"

#include <algorithm>
#include <utility>

#include "lib/text/ascii.hpp"

namespace form {
error::Result<std::string> DecodeComponent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Runs between escapes are copied whole (memchr finds the next one): article texts are long.
  std::size_t percent = text.find('%');
  std::size_t plus = text.find('+');
  std::size_t pos = 0;
  while (true) {
    std::size_t special = std::min(percent, plus);
    if (special == std::string_view::npos) break;
    out.append(text.substr(pos, special - pos));
    if (special == plus) {
      out += ' ';
      pos = special + 1;
      plus = text.find('+', pos);
    } else if (const int byte = text::PercentByte(text, special); byte >= 0) {
      out += static_cast<char>(byte);
      pos = special + 3;
      percent = text.find('%', pos);
    } else {
      return error::Fail("invalid URL escape \"" + std::string(text.substr(special, 3)) + "\"");
    }
  }
  out.append(text.substr(pos));
  return out;
}

error::Result<std::vector<Pair>> ParseUrlEncoded(std::string_view text) {
  std::vector<Pair> pairs;
  while (!text.empty()) {
    std::size_t amp = text.find('&');
    std::string_view piece = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (piece.empty()) continue;
    std::size_t eq = piece.find('=');
    auto name = DecodeComponent(piece.substr(0, eq));
    if (!name) return std::unexpected(std::move(name.error()));
    auto value =
        DecodeComponent(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
    if (!value) return std::unexpected(std::move(value.error()));
    pairs.push_back({std::move(*name), std::move(*value)});
  }
  return pairs;
}

std::string FieldKey(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (key[i] == '[') {
      if (i + 1 < key.size() && key[i + 1] == ']') {
        ++i;
      } else {
        out += '.';
      }
    } else if (key[i] != ']') {
      out += key[i];
    }
  }
  return out;
}

}  // namespace form
