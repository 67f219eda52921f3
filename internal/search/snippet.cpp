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

const std::uint8_t* Bytes(std::string_view s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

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

// Whether `folded` may have `term` as its stem: a Snowball stem is its word
// with an ending cut off, the stem's last letter sometimes changed ("happy",
// "happi"), so a word whose beginning differs needs no stemming to rule it out.
bool MayStemTo(std::string_view folded, std::string_view term) {
  return !term.empty() && folded.starts_with(term.substr(0, PreviousCharacter(term, term.size())));
}

bool IsWanted(std::string_view word, std::span<const MarkedWord> words, Analyzer& analyzer) {
  const std::string_view folded = analyzer.Fold(word);
  for (const MarkedWord& w : words) {
    if (folded == w.term || (!w.prefix.empty() && folded.starts_with(w.prefix))) return true;
  }
  for (const MarkedWord& w : words) {
    if (MayStemTo(folded, w.term) && analyzer.Stem(folded) == w.term) return true;
  }
  return false;
}

}  // namespace

std::size_t BestMatch(std::vector<Occurrence>& occurrences) {
  if (occurrences.empty()) return 0;
  std::sort(occurrences.begin(), occurrences.end(),
            [](const Occurrence& a, const Occurrence& b) { return a.offset < b.offset; });
  std::size_t best = 0;
  int bestWords = 0;
  for (std::size_t i = 0; i < occurrences.size(); ++i) {
    std::uint64_t words = 0;
    for (std::size_t j = i;
         j < occurrences.size() && occurrences[j].offset < occurrences[i].offset + kNearBytes;
         ++j) {
      words |= std::uint64_t{1} << (occurrences[j].word % 64);
    }
    if (const int count = std::popcount(words); count > bestWords) {
      bestWords = count;
      best = i;
    }
  }
  return occurrences[best].offset;
}

void CutSnippet(std::string_view text, std::size_t anchor, bool startsText, bool endsText,
                std::span<const MarkedWord> words, Analyzer& analyzer,
                std::vector<SnippetPiece>& pieces) {
  anchor = std::min(anchor, text.size());
  while (anchor > 0 && anchor < text.size() &&
         (static_cast<unsigned char>(text[anchor]) & 0xC0) == 0x80) {
    --anchor;
  }
  std::size_t start = BackToWordStart(text, anchor, kLeadCharacters, anchor);
  const auto cutBefore = [&] { return start > 0 || !startsText; };

  // As many characters as fit, one kept for each ellipsis.
  const std::size_t budget = kSnippetCharacters - (cutBefore() ? 1 : 0);
  std::size_t end = start;
  std::size_t characters = 0;
  while (end < text.size() && characters < budget) {
    end = NextCharacter(text, end);
    ++characters;
  }
  const bool cutAfter = end < text.size() || !endsText;
  if (end < text.size()) {
    end = PreviousCharacter(text, end);
    const std::size_t blank = text.rfind(' ', end);
    // Between words, unless that would lose more than a tenth of the piece.
    if (blank != std::string_view::npos && blank > start && (end - blank) * 10 < (end - start)) {
      end = blank;
    }
  } else if (!endsText) {
    // The stretch ends before the text does: room for the ellipsis.
    if (characters == budget) end = PreviousCharacter(text, end);
  } else if (start > 0 && characters < budget) {
    // The match is near the end: the room left shows more before it.
    start = BackToWordStart(text, start, budget - characters - 1, start);
  }
  const std::string_view piece = text.substr(start, end - start);

  thread_local std::vector<Span> spans;
  analyzer.Segment(piece, spans);
  pieces.clear();
  if (cutBefore()) pieces.push_back({kEllipsis, false});
  std::size_t at = 0;
  for (const Span& span : spans) {
    const std::string_view word = piece.substr(span.begin, span.end - span.begin);
    if (!IsWanted(word, words, analyzer)) continue;
    if (span.begin > at) pieces.push_back({piece.substr(at, span.begin - at), false});
    pieces.push_back({word, true});
    at = span.end;
  }
  if (at < piece.size()) pieces.push_back({piece.substr(at), false});
  if (cutAfter) pieces.push_back({kEllipsis, false});
}

std::vector<SnippetPart> PartsOf(std::span<const SnippetPiece> pieces) {
  std::vector<SnippetPart> parts;
  for (const SnippetPiece& piece : pieces) {
    if (piece.text.empty()) continue;
    if (!piece.marked && !parts.empty() && !parts.back().marked) {
      parts.back().text += piece.text;
    } else {
      parts.push_back({std::string(piece.text), piece.marked});
    }
  }
  return parts;
}

std::vector<SnippetPart> MakeSnippet(std::string_view text, std::size_t anchor, bool startsText,
                                     bool endsText, std::span<const MarkedWord> words,
                                     Analyzer& analyzer) {
  std::vector<SnippetPiece> pieces;
  CutSnippet(text, anchor, startsText, endsText, words, analyzer, pieces);
  return PartsOf(pieces);
}

}  // namespace search
