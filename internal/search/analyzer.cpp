// Word breaking and normalisation through ICU, stems through libstemmer.
#include "internal/search/analyzer.hpp"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <array>
#include <utility>

namespace search {
namespace {

struct UTextCloser {
  void operator()(UText* text) const noexcept { utext_close(text); }
};

enum class Script { Cyrillic, Latin, Other };

// The script whose stemmer a folded word gets: Cyrillic or Latin when all its
// letters are of that script (digits and other marks aside), Other otherwise.
Script ScriptOf(std::string_view folded) {
  bool cyrillic = false;
  bool latin = false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(folded.data());
  const auto length = static_cast<std::int32_t>(folded.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0 || !u_isalpha(c)) continue;
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(c, &status);
    if (script == USCRIPT_CYRILLIC) {
      cyrillic = true;
    } else if (script == USCRIPT_LATIN) {
      latin = true;
    } else {
      return Script::Other;
    }
  }
  if (cyrillic == latin) return Script::Other;
  return cyrillic ? Script::Cyrillic : Script::Latin;
}

// NFKC_Casefold of words in ASCII and the Russian alphabet, which is plain
// lower-casing there, with "ё" as "е"; false (and `out` undefined) for a word
// with any other character, which ICU folds. The folded word has the length
// of the word, so it is written in place.
bool FoldSimple(std::string_view word, std::string& out) {
  out.resize(word.size());
  char* to = out.data();
  for (std::size_t i = 0; i < word.size(); ++i) {
    const auto c = static_cast<unsigned char>(word[i]);
    if (c < 0x80) {
      to[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      continue;
    }
    if (i + 1 >= word.size()) return false;
    const auto d = static_cast<unsigned char>(word[i + 1]);
    const char32_t cp = ((c & 0x1F) << 6) | (d & 0x3F);
    if ((c & 0xE0) != 0xC0 || (d & 0xC0) != 0x80) return false;
    char32_t lower;
    if (cp == 0x401 || cp == 0x451) {
      lower = 0x435;  // Ё, ё -> е
    } else if (cp >= 0x410 && cp <= 0x42F) {
      lower = cp + 0x20;
    } else if (cp >= 0x430 && cp <= 0x44F) {
      lower = cp;
    } else {
      return false;
    }
    to[i] = static_cast<char>(0xC0 | (lower >> 6));
    to[i + 1] = static_cast<char>(0x80 | (lower & 0x3F));
    ++i;
  }
  return true;
}

// Word_Break classes of the characters most texts here are made of, as ICU's
// root rules use them: what SegmentSimple needs to break words exactly as ICU
// does without running its rule machine.
enum class Break : std::uint8_t {
  Other,   // breaks on both sides: blanks, most punctuation and symbols
  Letter,  // ALetter, "@" included (ICU joins e-mail addresses)
  Numeric,
  Connector,     // ExtendNumLet: "_"
  MidLetter,     // joins letters: "·"
  MidNum,        // joins digits: "," ";"
  MidNumLetter,  // joins letters or digits: "." "'" "’"
  Unsupported,   // anything else: marks, format characters, emoji, other scripts
};

// The classes of U+0000-U+052F (Latin, Greek, Cyrillic) and U+2000-U+206F
// (general punctuation), read from ICU once.
class BreakTable {
 public:
  static const BreakTable& Get() {
    static const BreakTable table;
    return table;
  }
  Break Of(UChar32 c) const noexcept {
    if (c >= 0 && c < kLow) return low_[static_cast<std::size_t>(c)];
    if (c >= kPunctuation && c < kPunctuation + kPunctuationSize)
      return punctuation_[static_cast<std::size_t>(c - kPunctuation)];
    return Break::Unsupported;
  }

 private:
  static constexpr UChar32 kLow = 0x530;
  static constexpr UChar32 kPunctuation = 0x2000;
  static constexpr UChar32 kPunctuationSize = 0x70;

  BreakTable() {
    for (UChar32 c = 0; c < kLow; ++c) low_[static_cast<std::size_t>(c)] = Classify(c);
    for (UChar32 c = 0; c < kPunctuationSize; ++c)
      punctuation_[static_cast<std::size_t>(c)] = Classify(kPunctuation + c);
  }
  static Break Classify(UChar32 c) {
    if (c == '@') return Break::Letter;
    if (c == ':') return Break::Other;  // ICU's root rules take the colon out of MidLetter
    if (u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC)) return Break::Unsupported;
    switch (u_getIntPropertyValue(c, UCHAR_WORD_BREAK)) {
      case U_WB_ALETTER: return Break::Letter;
      case U_WB_NUMERIC: return Break::Numeric;
      case U_WB_EXTENDNUMLET: return Break::Connector;
      case U_WB_MIDLETTER: return Break::MidLetter;
      case U_WB_MIDNUM: return Break::MidNum;
      case U_WB_MIDNUMLET:
      case U_WB_SINGLE_QUOTE: return Break::MidNumLetter;
      case U_WB_OTHER:
      case U_WB_CR:
      case U_WB_LF:
      case U_WB_NEWLINE:
      case U_WB_WSEGSPACE:
      case U_WB_DOUBLE_QUOTE: return Break::Other;
      default: return Break::Unsupported;
    }
  }

  std::array<Break, kLow> low_{};
  std::array<Break, kPunctuationSize> punctuation_{};
};

bool IsWordPart(Break b) {
  return b == Break::Letter || b == Break::Numeric || b == Break::Connector;
}

// Whether `middle` between two characters of class `before` and `after` keeps
// them in one word (rules WB6/7 and WB11/12 of UAX #29).
bool Joins(Break before, Break middle, Break after) {
  if (before == Break::Letter && after == Break::Letter)
    return middle == Break::MidLetter || middle == Break::MidNumLetter;
  if (before == Break::Numeric && after == Break::Numeric)
    return middle == Break::MidNum || middle == Break::MidNumLetter;
  return false;
}

// ICU's word breaking for texts made only of the characters BreakTable
// knows: any two letters, digits or connectors stay together, a middle
// character joins two letters or two digits, everything else breaks. A lone
// connector is no word (ICU's rule status says none). False, and `out` left
// unfinished, for a text with any other character or ill-formed UTF-8.
bool SegmentSimple(std::string_view text, std::vector<Span>& out) {
  const BreakTable& table = BreakTable::Get();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  // The class of the character at `at`, and where the next one begins.
  const auto read = [&](std::int32_t at, std::int32_t& next) {
    if (at >= length) {
      next = at;
      return Break::Other;
    }
    // ASCII and the two-byte letters (Cyrillic) decoded in place.
    const std::uint8_t lead = bytes[at];
    if (lead < 0x80) {
      next = at + 1;
      return table.Of(lead);
    }
    if ((lead & 0xE0) == 0xC0 && lead >= 0xC2 && at + 1 < length &&
        (bytes[at + 1] & 0xC0) == 0x80) {
      next = at + 2;
      return table.Of(((lead & 0x1F) << 6) | (bytes[at + 1] & 0x3F));
    }
    UChar32 c;
    next = at;
    U8_NEXT(bytes, next, length, c);
    return c < 0 ? Break::Unsupported : table.Of(c);
  };
  std::int32_t at = 0;
  while (at < length) {
    std::int32_t next;
    Break kind = read(at, next);
    if (kind == Break::Unsupported) return false;
    if (!IsWordPart(kind)) {
      at = next;
      continue;
    }
    const std::int32_t start = at;
    bool loneConnector = kind == Break::Connector;
    at = next;
    for (;;) {
      Break following = read(at, next);
      if (following == Break::Unsupported) return false;
      if (IsWordPart(following)) {
        kind = following;
        loneConnector = false;
        at = next;
        continue;
      }
      std::int32_t afterNext;
      const Break after = read(next, afterNext);
      if (after == Break::Unsupported) return false;
      if (!Joins(kind, following, after)) break;
      kind = after;
      at = afterNext;
    }
    if (!loneConnector)
      out.push_back({static_cast<std::size_t>(start), static_cast<std::size_t>(at)});
  }
  return true;
}

}  // namespace

struct Analyzer::Icu {
  std::unique_ptr<icu::BreakIterator> words;
  std::unique_ptr<UText, UTextCloser> text;
  const icu::Normalizer2* fold = nullptr;
};

error::Result<Analyzer> Analyzer::Make() {
  UErrorCode status = U_ZERO_ERROR;
  auto icu = std::make_unique<Icu>();
  icu->words.reset(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
  icu->fold = icu::Normalizer2::getNFKCCasefoldInstance(status);
  icu->text.reset(utext_openUTF8(nullptr, "", 0, &status));
  if (U_FAILURE(status) || !icu->words || !icu->text || icu->fold == nullptr)
    return error::Fail(std::string("search: ICU failed to set up: ") + u_errorName(status));
  auto russian = Stemmer::Open("russian");
  auto english = Stemmer::Open("english");
  if (!russian || !english) return error::Fail("search: libstemmer has no Russian or English");
  return Analyzer(std::move(icu), std::move(*russian), std::move(*english));
}

Analyzer::Analyzer(std::unique_ptr<Icu> icu, Stemmer russian, Stemmer english)
    : icu_(std::move(icu)), russian_(std::move(russian)), english_(std::move(english)) {}
Analyzer::Analyzer(Analyzer&&) noexcept = default;
Analyzer& Analyzer::operator=(Analyzer&&) noexcept = default;
Analyzer::~Analyzer() = default;

void Analyzer::Segment(std::string_view text, std::vector<Span>& out) {
  out.clear();
  if (SegmentSimple(text, out)) return;
  out.clear();
  SegmentWithIcu(text, out);
}

void Analyzer::SegmentWithIcu(std::string_view text, std::vector<Span>& out) {
  out.clear();
  UErrorCode status = U_ZERO_ERROR;
  // Reopening reuses the UText; the break iterator reads the UTF-8 in place
  // and reports byte offsets.
  utext_openUTF8(icu_->text.get(), text.data(), static_cast<std::int64_t>(text.size()), &status);
  icu_->words->setText(icu_->text.get(), status);
  if (U_FAILURE(status)) return;
  std::int32_t begin = icu_->words->first();
  for (std::int32_t end = icu_->words->next(); end != icu::BreakIterator::DONE;
       begin = end, end = icu_->words->next()) {
    if (icu_->words->getRuleStatus() == UBRK_WORD_NONE) continue;
    out.push_back({static_cast<std::size_t>(begin), static_cast<std::size_t>(end)});
  }
  // The iterator must not keep pointing into a text the caller may free.
  utext_openUTF8(icu_->text.get(), "", 0, &status);
  icu_->words->setText(icu_->text.get(), status);
}

std::string_view Analyzer::Fold(std::string_view word) {
  if (FoldSimple(word, folded_)) return folded_;
  folded_.clear();
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(word.data(), static_cast<std::int32_t>(word.size())));
  icu::UnicodeString folded = icu_->fold->normalize(source, status);
  if (U_FAILURE(status)) folded = icu::UnicodeString(source).foldCase();
  folded.findAndReplace(icu::UnicodeString(static_cast<UChar32>(0x451)),
                        icu::UnicodeString(static_cast<UChar32>(0x435)));
  folded.toUTF8String(folded_);
  return folded_;
}

std::string_view Analyzer::Stem(std::string_view folded) {
  switch (ScriptOf(folded)) {
    case Script::Cyrillic: return russian_.Stem(folded);
    case Script::Latin: return english_.Stem(folded);
    case Script::Other: return folded;
  }
  return folded;
}

std::vector<Word> Analyzer::Analyze(std::string_view text) {
  std::vector<Word> words;
  Analyze(text, words);
  return words;
}

void Analyzer::Analyze(std::string_view text, std::vector<Word>& words) {
  Segment(text, spans_);
  std::size_t count = 0;
  for (const Span& span : spans_) {
    const std::string_view folded = Fold(text.substr(span.begin, span.end - span.begin));
    if (folded.empty() || folded.size() > kMaxWordBytes) continue;
    if (count == words.size()) words.emplace_back();
    Word& word = words[count++];
    word.span = span;
    word.folded.assign(folded);
    word.term.assign(Stem(word.folded));
  }
  words.resize(count);
}

}  // namespace search
