// The piece of an article that a search result shows, with the query's words marked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/search/analyzer.hpp"
#include "internal/search/results.hpp"

namespace search {

// A snippet is at most this many characters (code points), ellipses included.
inline constexpr std::size_t kSnippetCharacters = 300;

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

// Where the best match of a text begins: the first of the occurrences that
// lie close together with the most distinct query words (the earliest such);
// 0 when there are none.
// Sorts `occurrences`.
std::size_t BestMatch(std::vector<Occurrence>& occurrences);

// Cuts at most kSnippetCharacters from `text` (a stretch of an article's text,
// which is where the article's text starts or ends when `startsText` or
// `endsText` say so) around `anchor`, a little before it. The cut falls
// between words where it can, and "…" stands for what was cut at either end.
// Every word of the piece that `words` asks for is a marked piece. The pieces
// go to `pieces` (cleared first) as views of `text` and of the ellipsis, so
// once `pieces` has grown a snippet allocates nothing.
void CutSnippet(std::string_view text, std::size_t anchor, bool startsText, bool endsText,
                std::span<const MarkedWord> words, Analyzer& analyzer,
                std::vector<SnippetPiece>& pieces);

// The pieces as parts of their own: each marked piece one part, the plain text
// between them one part, nothing empty.
std::vector<SnippetPart> PartsOf(std::span<const SnippetPiece> pieces);

// CutSnippet as parts.
std::vector<SnippetPart> MakeSnippet(std::string_view text, std::size_t anchor, bool startsText,
                                     bool endsText, std::span<const MarkedWord> words,
                                     Analyzer& analyzer);

}  // namespace search
