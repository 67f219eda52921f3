// Decoding URL-encoded texts and looking one value up in them.
#include "lib/form/urlencoded.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace form {
namespace {

TEST(UrlEncodedTest, DecodesEscapesAndPlus) {
  EXPECT_EQ(DecodeComponent("a+b%20c%2Fd"), "a b c/d");
  // Hexadecimal digits of either case are taken, and the two bytes together form one Cyrillic
  // letter.
  EXPECT_EQ(DecodeComponent("%d0%B8"), "и");
  // The explicit length 3 is needed because the expected text holds a NUL byte, at which a plain
  // literal would be cut.
  EXPECT_EQ(DecodeComponent("%FF%00x"), std::string("\xFF\0x", 3));
  EXPECT_EQ(DecodeComponent(""), "");
}

TEST(UrlEncodedTest, ABrokenEscapeIsAFailureNamingIt) {
  // In order: nothing after the "%", digits that are not hexadecimal, one digit and then the end,
  // a bad second digit, and a broken escape after a good one.
  for (std::string_view text : {"100%", "%zz%4", "a%4", "%4g", "ok%20then%"}) {
    auto decoded = DecodeComponent(text);
    ASSERT_FALSE(decoded) << text;
    EXPECT_NE(decoded.error().Message().find("invalid URL escape"), std::string::npos) << text;
  }
  auto pairs = ParseUrlEncoded("a=1&b=%zz");
  ASSERT_FALSE(pairs);
  // The message quotes the "%" and the two characters after it.
  EXPECT_EQ(pairs.error().Message(), "invalid URL escape \"%zz\"");
}

TEST(UrlEncodedTest, FindsTheFirstNonEmptyValueOfTheExactName) {
  struct Case {
    std::string_view text;
    std::string_view name;
    std::optional<std::string> want;
  };
  // The first case skips an empty value and takes the first of two others; those expecting nullopt
  // cover case, a longer name, a piece without "=" and an empty text.
  const Case cases[] = {
      {"a=&a=2&a=3", "a", "2"},
      {"a%5B%5D=x", "a[]", "x"},  // names compare decoded, brackets kept
      {"x=1&action=%D0%B8+x", "action", "и x"},
      {"A=1", "a", std::nullopt},
      {"ab=1", "a", std::nullopt},
      {"&&b", "b", std::nullopt},
      {"a=&a", "a", std::nullopt},
      {"", "a", std::nullopt},
  };
  for (const Case& c : cases) {
    auto found = FindUrlEncodedValue(c.text, c.name);
    // Finding nothing must still be a success, so this holds for the nullopt cases too.
    ASSERT_TRUE(found) << c.text;
    EXPECT_EQ(*found, c.want) << c.text;
  }
}

TEST(UrlEncodedTest, ALookupInATextWithABrokenEscapeFails) {
  // Wherever the escape stands: in the value asked for, in another pair, after the value.
  for (std::string_view text : {"a=%zz", "a=1&text=100%", "b%=1&a=1", "a=2&&b=%4"}) {
    // In "a=1&text=100%" the value asked for stands before the broken escape, and the lookup must
    // fail all the same.
    auto found = FindUrlEncodedValue(text, "a");
    ASSERT_FALSE(found) << text;
    EXPECT_NE(found.error().Message().find("invalid URL escape"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace form
