// Text analysis: the words a text is broken into and the terms they are indexed under.
#include "internal/search/analyzer.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using search::Analyzer;
using search::Span;

Analyzer Make() {
  auto analyzer = Analyzer::Make();
  EXPECT_TRUE(analyzer) << analyzer.error().Message();
  return std::move(*analyzer);
}

std::vector<std::string> Words(Analyzer& analyzer, std::string_view text) {
  std::vector<Span> spans;
  analyzer.Segment(text, spans);
  std::vector<std::string> words;
  for (const Span& s : spans) words.emplace_back(text.substr(s.begin, s.end - s.begin));
  return words;
}

TEST(AnalyzerTest, BreaksWordsAsIcuDoes) {
  Analyzer analyzer = Make();
  struct Case {
    const char* text;
    std::vector<std::string> words;
  };
  const std::vector<Case> cases = {
      {"Кэш-память и C++, std::vector<int>!", {"Кэш", "память", "и", "C", "std", "vector", "int"}},
      {"foo_bar 3.14 1,000 don't a.b", {"foo_bar", "3.14", "1,000", "don't", "a.b"}},
      {"mail@example.org — «ёлка»…", {"mail@example.org", "ёлка"}},
      {"utf8 и 2x, _ и __", {"utf8", "и", "2x", "и", "__"}},
      // Marks, emoji and soft hyphens are left to ICU's own machine.
      {"е\u0301лка 😀 ко\u00ADшка", {"е\u0301лка", "ко\u00ADшка"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Words(analyzer, c.text), c.words);
    std::vector<Span> icu;
    analyzer.SegmentWithIcu(c.text, icu);
    std::vector<Span> spans;
    analyzer.Segment(c.text, spans);
    ASSERT_EQ(spans.size(), icu.size());
  }
}

// The plain loop must agree with ICU on every text it takes: random texts of
// letters, digits and the punctuation whose classes join or split words.
TEST(AnalyzerTest, TheFastPathAgreesWithIcuOnRandomTexts) {
  Analyzer analyzer = Make();
  const std::vector<std::string> alphabet = {
      "a",  "Z",  "é", "ж", "Ё", "@", "α", "1",  "9", "_",      ".",      ",",     "; ",
      ":",  "'",  "’", "‘", "·", "-", " ", "\n", "!", "#",      "…",      "—",     "«",
      "»",  "\"", "(", "ß", "Ω", "ї", "№", "$",  "%", "&",      "+",      "/",     "\\",
      "\t", "´",  "`", "²", "½", "×", "ª", "ь",  "Ъ", "\u2024", "\u2027", "\u2044"};
  std::mt19937 random(7);
  std::vector<Span> fast, icu;
  for (int round = 0; round < 100000; ++round) {
    std::string text;
    for (int i = 1 + static_cast<int>(random() % 12); i > 0; --i)
      text += alphabet[random() % alphabet.size()];
    analyzer.Segment(text, fast);
    analyzer.SegmentWithIcu(text, icu);
    ASSERT_EQ(fast.size(), icu.size()) << text;
    for (std::size_t i = 0; i < fast.size(); ++i) {
      ASSERT_EQ(fast[i].begin, icu[i].begin) << text;
      ASSERT_EQ(fast[i].end, icu[i].end) << text;
    }
  }
}

TEST(AnalyzerTest, FoldsAndStemsByScript) {
  Analyzer analyzer = Make();
  struct Case {
    const char* word;
    const char* folded;
    const char* term;
  };
  const std::vector<Case> cases = {
      // Russian forms share their stem; ё is е.
      {"Кэширование", "кэширование", "кэширован"},
      {"кэширования", "кэширования", "кэширован"},
      {"Ёлки", "елки", "елк"},
      {"ёлка", "елка", "елк"},
      // English forms share theirs.
      {"Caching", "caching", "cach"},
      {"caches", "caches", "cach"},
      {"QUERIES", "queries", "queri"},
      // Compatibility forms fold too: the ligature, full width, the sharp s.
      {"ﬁle", "file", "file"},
      {"ＧＯ", "go", "go"},
      {"Straße", "strasse", "strass"},
      // Digits, mixed scripts and other scripts are their own terms.
      {"2024", "2024", "2024"},
      {"Яndex", "яndex", "яndex"},
      {"λόγος", "λόγοσ", "λόγοσ"},  // the final sigma folds as any sigma
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    const std::string folded(analyzer.Fold(c.word));
    EXPECT_EQ(folded, c.folded);
    EXPECT_EQ(analyzer.Stem(folded), c.term);
  }
}

TEST(AnalyzerTest, AnalyzeLeavesOutWordsTooLongToBeWords) {
  Analyzer analyzer = Make();
  const std::string blob(search::kMaxWordBytes + 1, 'x');
  const auto words = analyzer.Analyze("база " + blob + " данных");
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0].term, "баз");
  EXPECT_EQ(words[1].term, "дан");
  EXPECT_EQ(words[1].span.begin, std::string("база ").size() + blob.size() + 1);
}

}  // namespace
