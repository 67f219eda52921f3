// Word breaking and normalisation through ICU, stems through libstemmer.
#include "internal/search/analyzer.hpp"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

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
// with any other character, which ICU folds.
bool FoldSimple(std::string_view word, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < word.size(); ++i) {
    const auto c = static_cast<unsigned char>(word[i]);
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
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
    out += static_cast<char>(0xC0 | (lower >> 6));
    out += static_cast<char>(0x80 | (lower & 0x3F));
    ++i;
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
  const icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(word.data(), static_cast<std::int32_t>(word.size())));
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
  std::vector<Span> spans;
  Segment(text, spans);
  std::vector<Word> words;
  words.reserve(spans.size());
  for (const Span& span : spans) {
    std::string folded(Fold(text.substr(span.begin, span.end - span.begin)));
    if (folded.empty() || folded.size() > kMaxWordBytes) continue;
    std::string term(Stem(folded));
    words.push_back({span, std::move(folded), std::move(term)});
  }
  return words;
}

}  // namespace search
