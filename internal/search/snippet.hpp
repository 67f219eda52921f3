// The piece of an article that a search result shows, with the query's words marked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/search/analyzer.hpp"

namespace search {

// A snippet is at most this many characters (code points), ellipses included.
inline constexpr std::size_t kSnippetCharacters = 300;

// One piece of a snippet: plain text, or a word of the query to be marked.
struct SnippetPart {
  std::string text;
  bool marked = false;

  bool operator==(const SnippetPart&) const = default;
};

// A query word as a snippet marks it: a word of the text whose term is `term`,
// or, when `prefix` is not empty, whose folded form begins with it.
struct MarkedWord {
  std::string term;
  std::string prefix;
};

// Where one of the query's words occurs in the text (a byte offset).
struct Occurrence {
  std::uint32_t offset = 0;
  std::uint32_t word = 0;  // which query word
};

// Cuts at most kSnippetCharacters from `text` around its best match: the
// stretch where occurrences of the most distinct query words lie close
// together (the earliest such, a little before its first word), or the start
// of the text when `occurrences` is empty. The cut falls between words where
// it can, and "…" stands for what was cut at either end. Every word of the
// piece that `words` asks for is a marked part; adjacent plain text is one part.
std::vector<SnippetPart> MakeSnippet(std::string_view text, std::vector<Occurrence> occurrences,
                                     std::span<const MarkedWord> words, Analyzer& analyzer);

}  // namespace search
