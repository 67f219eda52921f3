// Choosing the stretch of text a result shows and marking the query's words in it.
#include "internal/search/snippet.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <bit>

namespace search {
namespace {

// Occurrences within this many bytes of the first count as one match.
constexpr std::size_t kNearBytes = 240;
// Characters of context shown before the first word of the match.
constexpr std::size_t kLeadCharacters = 40;
constexpr std::string_view kEllipsis = "…";

const std::uint8_t* Bytes(std::string_view s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

std::size_t NextCharacter(std::string_view text, std::size_t at) {
  auto i = static_cast<std::int32_t>(at);
  U8_FWD_1(Bytes(text), i, static_cast<std::int32_t>(text.size()));
  return static_cast<std::size_t>(i);
}

std::size_t PreviousCharacter(std::string_view text, std::size_t at) {
  auto i = static_cast<std::int32_t>(at);
  U8_BACK_1(Bytes(text), 0, i);
  return static_cast<std::size_t>(i);
}

// `at` moved back by up to `count` characters, then forward to the start of a
// word unless it reached the start of the text (never past `limit`).
std::size_t BackToWordStart(std::string_view text, std::size_t at, std::size_t count,
                            std::size_t limit) {
  for (; count > 0 && at > 0; --count) at = PreviousCharacter(text, at);
  if (at == 0) return 0;
  const std::size_t blank = text.find(' ', at);
  return blank != std::string_view::npos && blank < limit ? blank + 1 : limit;
}

// The offset of the first occurrence of the stretch with the most distinct
// query words (the earliest of equals).
std::size_t BestMatch(std::vector<Occurrence>& occurrences) {
  std::sort(occurrences.begin(), occurrences.end(),
            [](const Occurrence& a, const Occurrence& b) { return a.offset < b.offset; });
  std::size_t best = 0;
  int bestWords = 0;
  for (std::size_t i = 0; i < occurrences.size(); ++i) {
    std::uint64_t words = 0;
    for (std::size_t j = i;
         j < occurrences.size() && occurrences[j].offset < occurrences[i].offset + kNearBytes; ++j) {
      words |= std::uint64_t{1} << (occurrences[j].word % 64);
    }
    if (const int count = std::popcount(words); count > bestWords) {
      bestWords = count;
      best = i;
    }
  }
  return occurrences[best].offset;
}

bool SameFirstCharacter(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return false;
  const std::size_t length = NextCharacter(b, 0);
  return a.substr(0, length) == b.substr(0, length);
}

bool IsWanted(std::string_view word, std::span<const MarkedWord> words, Analyzer& analyzer) {
  const std::string_view folded = analyzer.Fold(word);
  for (const MarkedWord& w : words) {
    if (!w.prefix.empty() && folded.starts_with(w.prefix)) return true;
  }
  // A stem begins with its word's first letter, so most words need no stemming.
  for (const MarkedWord& w : words) {
    if (SameFirstCharacter(folded, w.term) && analyzer.Stem(folded) == w.term) return true;
  }
  return false;
}

void AddPlain(std::vector<SnippetPart>& parts, std::string_view text) {
  if (text.empty()) return;
  if (!parts.empty() && !parts.back().marked) {
    parts.back().text += text;
  } else {
    parts.push_back({std::string(text), false});
  }
}

}  // namespace

std::vector<SnippetPart> MakeSnippet(std::string_view text, std::vector<Occurrence> occurrences,
                                     std::span<const MarkedWord> words, Analyzer& analyzer) {
  for (auto& o : occurrences) o.offset = std::min<std::uint32_t>(o.offset, text.size());
  const std::size_t anchor = occurrences.empty() ? 0 : BestMatch(occurrences);
  std::size_t start = BackToWordStart(text, anchor, kLeadCharacters, anchor);

  // As many characters as fit, one kept for each ellipsis.
  std::size_t budget = kSnippetCharacters - (start > 0 ? 1 : 0);
  std::size_t end = start;
  std::size_t characters = 0;
  while (end < text.size() && characters < budget) {
    end = NextCharacter(text, end);
    ++characters;
  }
  bool cutAfter = end < text.size();
  if (cutAfter) {
    end = PreviousCharacter(text, end);
    const std::size_t blank = text.rfind(' ', end);
    // Between words, unless that would lose more than a tenth of the piece.
    if (blank != std::string_view::npos && blank > start &&
        (end - blank) * 10 < (end - start)) {
      end = blank;
    }
  } else if (start > 0 && characters < budget) {
    // The match is near the end: the room left shows more before it.
    const std::size_t earlier = BackToWordStart(text, start, budget - characters - 1, start);
    start = earlier;
  }
  const std::string_view piece = text.substr(start, end - start);

  std::vector<Span> spans;
  analyzer.Segment(piece, spans);
  std::vector<SnippetPart> parts;
  if (start > 0) AddPlain(parts, kEllipsis);
  std::size_t at = 0;
  for (const Span& span : spans) {
    const std::string_view word = piece.substr(span.begin, span.end - span.begin);
    if (!IsWanted(word, words, analyzer)) continue;
    AddPlain(parts, piece.substr(at, span.begin - at));
    parts.push_back({std::string(word), true});
    at = span.end;
  }
  AddPlain(parts, piece.substr(at));
  if (cutAfter) AddPlain(parts, kEllipsis);
  return parts;
}

}  // namespace search
