// How texts and queries become index terms: ICU word breaking, case folding, Snowball stems.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/search/stemmer.hpp"
#include "lib/error/error.hpp"

namespace search {

// Words longer than this many bytes (after folding) are not indexed: they are
// encoded data, not words anyone searches for.
inline constexpr std::size_t kMaxWordBytes = 100;

// Where a word stands in the analysed text, in bytes.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// One word as the index sees it.
struct Word {
  Span span;
  std::string folded;  // case-folded, compatibility-normalised, "ё" read as "е"
  std::string term;    // its stem: the key the index files it under
};

// Splits texts into words and turns a word into its term. A word is what ICU's
// word breaking finds with letters or digits in it ("C++" gives "C"; "foo_bar",
// "3.14" and "кэш-память"'s two halves are one word each). Folding is Unicode
// NFKC_Casefold followed by "ё" to "е". The stem comes from the Russian Snowball
// stemmer for a word in Cyrillic letters, from the English one for a word in
// Latin letters; any other word (digits, mixed scripts, other scripts) is its
// own term. Holds ICU and libstemmer state: one thread at a time.
class Analyzer {
 public:
  // Fails when ICU or libstemmer cannot set up.
  static error::Result<Analyzer> Make();
  Analyzer(Analyzer&&) noexcept;
  Analyzer& operator=(Analyzer&&) noexcept;
  ~Analyzer();

  // The words of UTF-8 `text` in order, into `out` (cleared first). Ill-formed
  // UTF-8 breaks like U+FFFD. A text of Latin, Greek and Cyrillic letters,
  // digits and common punctuation (nearly every article) is broken by a plain
  // loop over ICU's own character classes, three times faster than ICU's rule
  // machine and with the same result; any other text goes to ICU.
  void Segment(std::string_view text, std::vector<Span>& out);
  // ICU's rule machine alone (what Segment gives for every text).
  void SegmentWithIcu(std::string_view text, std::vector<Span>& out);
  // The folded form of one word; valid until the next Fold.
  std::string_view Fold(std::string_view word);
  // The term of a folded word; valid until the next Stem.
  std::string_view Stem(std::string_view folded);
  // Segment, Fold and Stem together, leaving out words over kMaxWordBytes.
  std::vector<Word> Analyze(std::string_view text);
  // The same into `words`, whose strings keep their capacity from call to call.
  void Analyze(std::string_view text, std::vector<Word>& words);

 private:
  struct Icu;
  Analyzer(std::unique_ptr<Icu> icu, Stemmer russian, Stemmer english);

  std::unique_ptr<Icu> icu_;
  Stemmer russian_;
  Stemmer english_;
  std::string folded_;
  std::vector<Span> spans_;  // of Analyze
};

}  // namespace search
