// The addresses of articles and tags: the one path segment after /article/ or /tag/.
//
// What it promises: Check tells whether a typed address can be served as it is (a link
// to it, percent-encoded, comes back to the same record); Suggest makes a servable,
// readable Latin address from a title. Both are safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

namespace address {

enum class Problem {
  None,
  // Something other than letters of any script (with their marks), digits, "-", "_",
  // "." and "~": "/", "?", "#", "%", white space, control characters, other signs, or
  // bytes that are not UTF-8.
  Characters,
  // "." or "..", which a browser resolves as a path step before asking.
  Dots,
};

// Whether `text` can be an address; an empty one is left to the required rule (None).
Problem Check(std::string_view text);

// The longest a suggested address is, in characters.
inline constexpr std::size_t kSuggestedLength = 100;

// `title` transliterated to lower-case ASCII (ICU's "Russian-Latin/BGN; Any-Latin;
// Latin-ASCII; Lower"), every run of anything but a-z and 0-9 one "-", no "-" at the
// ends, at most kSuggestedLength characters: "Асинхронный ввод-вывод в Linux" gives
// "asinkhronnyy-vvod-vyvod-v-linux". Empty when nothing is left, or when ICU lacks the
// transliteration rules.
std::string Suggest(std::string_view title);

}  // namespace address
