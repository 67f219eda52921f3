/*
 * Checks case folding, comparison, hex digits, percent escapes and trimming on small tables,
 * choosing bytes just outside each accepted range and bytes above 0x7F, where a wrong bound would
 * show.
 */
#include "lib/text/ascii.hpp"

#include <gtest/gtest.h>

namespace text {
namespace {

// "@", "[", "`" and "{" are the direct neighbours of the two letter ranges. The plain "t" between
// the UTF-8 bytes folds while they do not.
TEST(AsciiTest, FoldsOnlyAsciiLetters) {
  std::string s = "Content-TYPE @[`{ \xC3\x89t\xC3\xA9";  // "Été": UTF-8 bytes stay
  LowerInPlace(s);
  EXPECT_EQ(s, "content-type @[`{ \xC3\x89t\xC3\xA9");
  UpperInPlace(s);
  EXPECT_EQ(s, "CONTENT-TYPE @[`{ \xC3\x89T\xC3\xA9");
}

TEST(AsciiTest, ComparesIgnoringCase) {
  EXPECT_TRUE(EqualsIgnoreCase("Content-Length", "content-LENGTH"));
  EXPECT_TRUE(EqualsIgnoreCase("", ""));
  EXPECT_FALSE(EqualsIgnoreCase("Content-Length", "Content-Lengt"));
  EXPECT_FALSE(EqualsIgnoreCase("@", "`"));  // one apart from 'A'/'a' but not letters
  EXPECT_FALSE(EqualsIgnoreCase("[", "{"));
  // These are "É" and "é": a pair in Unicode, but not for ASCII folding.
  EXPECT_FALSE(EqualsIgnoreCase("\xC3\x89", "\xC3\xA9"));
  EXPECT_TRUE(StartsWithIgnoreCase("HTTPS://x", "https://"));
  EXPECT_FALSE(StartsWithIgnoreCase("http", "https"));
  EXPECT_TRUE(StartsWithIgnoreCase("x", ""));
}

TEST(AsciiTest, HexDigitValues) {
  // '/' and ':' enclose the digits; '@', 'G', '`' and 'g' enclose the hex letters.
  const std::pair<char, int> cases[] = {{'0', 0},  {'9', 9},  {'a', 10},  {'f', 15},   {'A', 10},
                                        {'F', 15}, {'g', -1}, {'G', -1},  {'/', -1},   {':', -1},
                                        {'@', -1}, {'`', -1}, {'\0', -1}, {'\xC3', -1}};
  for (const auto& [c, want] : cases) {
    EXPECT_EQ(HexDigitValue(c), want) << c;
    EXPECT_EQ(IsHexDigit(c), want >= 0) << c;
  }
}

TEST(AsciiTest, PercentEscapes) {
  // `at` may lie at or past the end: "%41" at 3 gives -1. In "%e2%82" at 3 the last digit is the
  // last byte, the tightest fit: 8 * 16 + 2 = 0x82. "%%41" fails at 0 because the second "%" is no
  // hex digit.
  const struct {
    std::string_view text;
    std::size_t at;
    int want;
  } cases[] = {{"%41", 0, 'A'}, {"a%2fb", 1, '/'}, {"%e2%82", 3, 0x82}, {"%00", 0, 0},
               {"%4", 0, -1},   {"%", 0, -1},      {"%4g", 0, -1},      {"%g4", 0, -1},
               {"x41", 0, -1},  {"%41", 1, -1},    {"%41", 3, -1},      {"%%41", 0, -1}};
  for (const auto& c : cases) EXPECT_EQ(PercentByte(c.text, c.at), c.want) << c.text << "@" << c.at;
}

// Inner blanks stay, and CR and LF are not trimmed.
TEST(AsciiTest, TrimsBlanksAndTabsOnly) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {" \t a b\t ", "a b"}, {"", ""}, {" \t", ""}, {"\na\r", "\na\r"}, {"a", "a"}};
  for (const auto& [in, want] : cases) EXPECT_EQ(TrimBlanks(in), want) << in;
}

}  // namespace
}  // namespace text
