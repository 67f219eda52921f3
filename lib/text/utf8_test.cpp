/*
 * Checks decoding in both directions, ill-formed input, character properties, encoding and
 * upper-casing. Samples come from several scripts and from each UTF-8 length, with -1 passed where
 * a failed decode could reach a function.
 */
#include "lib/text/utf8.hpp"

#include <gtest/gtest.h>

namespace text {
namespace {

// The characters take 1, 2, 3 and 4 bytes, so `offset` goes 0, 1, 3, 6, 10 and then back the same
// way.
TEST(Utf8Test, WalksCodePointsBothWays) {
  const std::string_view s = "a\xD0\x96\xE2\x82\xAC\xF0\x9F\x98\x80";  // a Ж € 😀
  const CodePoint want[] = {'a', 0x416, 0x20AC, 0x1F600};
  std::size_t offset = 0;
  for (CodePoint c : want) EXPECT_EQ(NextCodePoint(s, offset), c);
  EXPECT_EQ(offset, s.size());
  for (int i = 3; i >= 0; --i) EXPECT_EQ(PreviousCodePoint(s, 0, offset), want[i]);
  EXPECT_EQ(offset, 0u);
}

TEST(Utf8Test, IllFormedBytesAreNegativeAndSkipped) {
  // In order: a byte that UTF-8 does not use, an overlong "/", an encoded surrogate and a sequence
  // cut short. `offset` must move each time, or a loop over such text would not end.
  for (const std::string_view bad : {"\xFF", "\xC0\xAF", "\xED\xA0\x80", "\xD0"}) {
    std::size_t offset = 0;
    EXPECT_LT(NextCodePoint(bad, offset), 0) << bad;
    EXPECT_GT(offset, 0u) << bad;
  }
}

TEST(Utf8Test, CharacterProperties) {
  EXPECT_TRUE(IsWhiteSpace(' '));
  EXPECT_TRUE(IsWhiteSpace(0x3000));  // ideographic space
  EXPECT_TRUE(IsWhiteSpace(0xA0));
  EXPECT_FALSE(IsWhiteSpace('x'));
  EXPECT_FALSE(IsWhiteSpace(-1));
  EXPECT_TRUE(IsPrintable(' '));
  EXPECT_TRUE(IsPrintable(0x416));
  EXPECT_FALSE(IsPrintable('\t'));
  EXPECT_FALSE(IsPrintable(0x200B));  // zero width space: a format character
  EXPECT_FALSE(IsPrintable(-1));
}

TEST(Utf8Test, WordCharactersOfAnyScript) {
  // A combining accent counts, so a word written with separate marks stays whole.
  for (CodePoint c : std::initializer_list<CodePoint>{'a', 'Z', '7', 0x416 /* Ж */, 0x4E2D /* 中 */,
                                                      0x301 /* combining acute */,
                                                      0x663 /* Arabic-Indic three */}) {
    EXPECT_TRUE(IsWordCharacter(c)) << c;
  }
  // The Roman numeral is a number but not a decimal digit, and the emoji is a symbol.
  for (CodePoint c : std::initializer_list<CodePoint>{
           '-', '_', ' ', '/', '%', 0x2164 /* Roman numeral five */, 0x1F600, -1}) {
    EXPECT_FALSE(IsWordCharacter(c)) << c;
  }
  EXPECT_EQ(ToLower(0x416), 0x436);
  EXPECT_EQ(ToLower('Q'), 'q');
  std::string out;
  // The surrogate and -1 append nothing, so three characters remain of five.
  for (CodePoint c : std::initializer_list<CodePoint>{0x436, 'x', 0x1F600, 0xD800, -1})
    AppendCodePoint(out, c);
  EXPECT_EQ(out, "жx\U0001F600");
  EXPECT_TRUE(IsValid("жx"));
  EXPECT_FALSE(IsValid("\xD0"));
}

TEST(Utf8Test, UpperFirst) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"поле", "Поле"},
      {"title", "Title"},
      {"Already", "Already"},
      {"ǆx", "Ǆx"},            // simple upper-case mapping, not the title case ǅ
      {"\xFFxyz", "\xFFxyz"},  // ill-formed: unchanged
      {"1abc", "1abc"},
  };
  // Taken by value, since UpperFirst changes its argument and the table is const.
  for (auto [in, want] : cases) {
    UpperFirst(in);
    EXPECT_EQ(in, want);
  }
}

}  // namespace
}  // namespace text
