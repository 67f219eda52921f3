#include "lib/form/urlencoded.hpp"

#include <algorithm>
#include <utility>

#include "lib/text/ascii.hpp"

namespace form {
namespace {

error::Error BrokenEscape(std::string_view text, std::size_t at) {
  return error::Error("invalid URL escape \"" + std::string(text.substr(at, 3)) + "\"");
}

// The first broken escape in `text`, checked without decoding anything. An escape that
// directly follows another is checked without searching: a posted Cyrillic text is one
// escape after another, and a search per escape made the check of a 4 MiB body 1.7 times slower.
error::Result<void> CheckEscapes(std::string_view text) {
  std::size_t at = text.find('%');
  while (at != std::string_view::npos) {
    if (text::PercentByte(text, at) < 0) return error::Fail(BrokenEscape(text, at));
    at += 3;
    if (at >= text.size()) break;
    if (text[at] != '%') at = text.find('%', at);
  }
  return {};
}

// Calls `visit(name, value)` with the raw text of each non-empty piece, until it returns true.
template <class Visit>
void ForEachPiece(std::string_view text, Visit visit) {
  while (!text.empty()) {
    std::size_t amp = text.find('&');
    std::string_view piece = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (piece.empty()) continue;
    std::size_t eq = piece.find('=');
    if (visit(piece.substr(0, eq),
              eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1))) {
      return;
    }
  }
}

}  // namespace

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
      return error::Fail(BrokenEscape(text, special));
    }
  }
  out.append(text.substr(pos));
  return out;
}

error::Result<std::vector<Pair>> ParseUrlEncoded(std::string_view text) {
  std::vector<Pair> pairs;
  error::Result<void> read;
  ForEachPiece(text, [&](std::string_view rawName, std::string_view rawValue) {
    auto name = DecodeComponent(rawName);
    if (!name) {
      read = std::unexpected(std::move(name.error()));
      return true;
    }
    auto value = DecodeComponent(rawValue);
    if (!value) {
      read = std::unexpected(std::move(value.error()));
      return true;
    }
    pairs.push_back({std::move(*name), std::move(*value)});
    return false;
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return pairs;
}

error::Result<std::optional<std::string>> FindUrlEncodedValue(std::string_view text,
                                                              std::string_view name) {
  // Checked first, so that decoding below cannot fail.
  if (auto checked = CheckEscapes(text); !checked)
    return std::unexpected(std::move(checked.error()));
  std::optional<std::string> found;
  ForEachPiece(text, [&](std::string_view rawName, std::string_view rawValue) {
    // A value that is not empty stays so when decoded: every escape gives one byte.
    if (rawValue.empty() || *DecodeComponent(rawName) != name) return false;
    found = *DecodeComponent(rawValue);
    return true;
  });
  return found;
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
