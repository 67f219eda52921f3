// The uri rule and character counting of the max rule.
#include "lib/validate/rules.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace validate {
namespace {

TEST(RulesTest, UriAcceptsRequestTargets) {
  const std::string long300 = "https://example.com/" + std::string(280, 'a');
  for (std::string_view text :
       std::initializer_list<std::string_view>{"/img/a.png",
                                               "/img/a.png#top",
                                               "/",
                                               "*",
                                               "//not-a-host/a.png",
                                               "/a%20b.png?x=%zz",
                                               "data:image/png;base64,iVBORw0KGgo=",
                                               "https://example.com/img/a.png",
                                               "http://user:pass@example.com:8080/a?b=c#d",
                                               "http://example.com:/a",
                                               "HTTP://EXAMPLE.COM",
                                               "http://[::1]:80/a",
                                               "http://кц.рф/картинка.png",
                                               "http:///local/file",
                                               "mailto:a@b.c",
                                               "urn:isbn:0451450523",
                                               "tel:+7-495-000-00-00",
                                               "a+b-c.d:x",
                                               "http://h/a%2Fb",
                                               "http://example.com/a b",
                                               "https://example.com/img.png#frag%zz",
                                               long300}) {
    EXPECT_TRUE(IsURI(text)) << text;
  }
}

TEST(RulesTest, UriRefusesOtherTexts) {
  for (std::string_view text : std::initializer_list<std::string_view>{"",
                                                                       "#top",
                                                                       "img/a.png",
                                                                       "a.png",
                                                                       "./a.png",
                                                                       "../a.png",
                                                                       "?x=1",
                                                                       ":",
                                                                       ":a",
                                                                       "://host",
                                                                       "1http://example.com",
                                                                       "-a:b",
                                                                       "http://exa mple.com/",
                                                                       "http://example.com:8o/",
                                                                       "http://example.com:80:90/",
                                                                       "http://[::1/a",
                                                                       "http://[::1]x/a",
                                                                       "http://a@b@c/",
                                                                       "http://example.com/a%zz",
                                                                       "http://example.com/a%4",
                                                                       "/a%",
                                                                       "/a%g1",
                                                                       "http:/a%zz",
                                                                       "/a\tb",
                                                                       "/a\nb",
                                                                       "http://example.com/\x7F",
                                                                       "\x01/a",
                                                                       "http://[::1]:x/"}) {
    EXPECT_FALSE(IsURI(text)) << text;
  }
}

TEST(RulesTest, CountsCodePointsAndInvalidBytesAsOne) {
  const struct {
    std::string text;
    std::size_t want;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"Привет", 6},
      {"€𝄞", 2},                // three and four bytes
      {"\xFF\xFE", 2},          // bytes no sequence starts with
      {"a\x80z", 3},            // stray continuation byte
      {"\xD0", 1},              // sequence cut off at the end
      {"\xE2\x82z", 3},         // cut off in the middle
      {"\xC0\xAF", 2},          // overlong "/"
      {"\xED\xA0\x80", 3},      // surrogate
      {"\xF4\x90\x80\x80", 4},  // beyond U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(CountCharacters(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace validate
