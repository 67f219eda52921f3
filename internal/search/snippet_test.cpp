// Cutting the snippet: its length, where it is cut, and what is marked.
#include "internal/search/snippet.hpp"

#include <gtest/gtest.h>
#include <unicode/utf8.h>

#include <random>
#include <string>
#include <vector>

namespace {

using search::MakeSnippet;
using search::MarkedWord;

// Compares snippets in two plain forms: a count of code points, and a string with the marked parts
// in square brackets. The fixture holds the analyzer the snippet tests need. They go from fixed
// texts with exact results to random ones, where only the length limit and the absence of empty
// parts are checked.
std::size_t Characters(const std::vector<search::SnippetPart>& parts) {
  std::size_t count = 0;
  for (const auto& part : parts) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(part.text.data());
    for (std::int32_t i = 0, n = static_cast<std::int32_t>(part.text.size()); i < n; ++count)
      U8_FWD_1(bytes, i, n);
  }
  return count;
}

std::string Shown(const std::vector<search::SnippetPart>& parts) {
  std::string text;
  for (const auto& part : parts) text += part.marked ? "[" + part.text + "]" : part.text;
  return text;
}

class SnippetTest : public ::testing::Test {
 protected:
  search::Analyzer analyzer_ = std::move(*search::Analyzer::Make());
};

TEST_F(SnippetTest, AShortTextIsShownWholeWithItsWordsMarked) {
  // The first word matches by its term, so two inflected forms are marked; the second also has a
  // prefix, which is what brings in "goroutine".
  const std::vector<MarkedWord> words = {{"кэширован", ""}, {"go", "go"}};
  EXPECT_EQ(Shown(MakeSnippet("Кэширование в Go и кэшированию goroutine мешает", 0, true, true,
                              words, analyzer_)),
            "[Кэширование] в [Go] и [кэшированию] [goroutine] мешает");
  EXPECT_EQ(Shown(MakeSnippet("", 0, true, true, words, analyzer_)), "");
}

TEST_F(SnippetTest, ALongTextIsCutBetweenWordsAroundTheMatch) {
  std::string text;
  // Ten words of 7 characters and ninety of 8, blanks included: 790 characters, well over the
  // limit of 300.
  for (int i = 0; i < 100; ++i) text += "слово" + std::to_string(i) + " ";
  const std::size_t anchor = text.find("слово50");
  const auto parts =
      MakeSnippet(text, anchor, true, true, std::vector<MarkedWord>{{"слово50", ""}}, analyzer_);
  const std::string shown = Shown(parts);
  EXPECT_LE(Characters(parts), search::kSnippetCharacters);
  EXPECT_TRUE(shown.starts_with("…слово")) << shown;  // a little before the match, at a word
  EXPECT_NE(shown.find("слово47 слово48 слово49 [слово50] слово51"), std::string::npos) << shown;
  EXPECT_TRUE(shown.ends_with(" …") || shown.ends_with("…")) << shown;
  // The ellipsis takes three bytes in UTF-8, so the first whole word starts at byte 3.
  EXPECT_EQ(shown.find("слово"), 3u) << "no half word after the ellipsis";

  // Near the end, the room left shows more before the match.
  const auto late = Shown(MakeSnippet(text, text.find("слово98"), true, true, {}, analyzer_));
  EXPECT_TRUE(late.ends_with("слово99 ")) << late;
  // Only 16 characters remain from the anchor to the end, so more than 250 can be reached only
  // with text from before it.
  EXPECT_GT(Characters(MakeSnippet(text, text.find("слово98"), true, true, {}, analyzer_)), 250u);
}

TEST_F(SnippetTest, NeverLongerThanItsLimit) {
  // Random texts of one-, two- and four-byte characters, blanks and long
  // words, cut at random places, as stretches of longer texts or whole.
  const std::vector<std::string> pieces = {"a", "ж", "😀", " ", "длинноесловобезпробелов", ". "};
  std::mt19937 random(3);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    for (int i = static_cast<int>(random() % 400); i > 0; --i)
      text += pieces[random() % pieces.size()];
    // The anchor is a byte offset and may fall inside a multi-byte character; an empty text would
    // make the modulo divide by zero.
    const std::size_t anchor = text.empty() ? 0 : random() % text.size();
    const bool startsText = random() % 2 == 0, endsText = random() % 2 == 0;
    const auto parts = MakeSnippet(text, anchor, startsText, endsText,
                                   std::vector<MarkedWord>{{"a", "ж"}}, analyzer_);
    ASSERT_LE(Characters(parts), search::kSnippetCharacters) << text;
    for (const auto& part : parts) ASSERT_FALSE(part.text.empty());
  }
}

TEST(BestMatchTest, PrefersWhereMostWordsMeet) {
  using search::Occurrence;
  // Word 0 early and alone; words 0, 1 and 2 together further on.
  std::vector<Occurrence> occurrences = {{10, 0}, {5000, 1}, {5040, 0}, {5100, 2}, {9000, 2}};
  // From 5000 to 5100 all three words occur, against one at 10, so the first offset of that group
  // wins.
  EXPECT_EQ(search::BestMatch(occurrences), 5000u);
  std::vector<Occurrence> none;
  EXPECT_EQ(search::BestMatch(none), 0u);
}

}  // namespace
