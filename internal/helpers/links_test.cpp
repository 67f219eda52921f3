// Absolute links: canonical page addresses and pictures made absolute.
#include "internal/helpers/links.hpp"

#include <gtest/gtest.h>

namespace {

// It has no trailing slash, so the tests show where one is supplied: "img/go.svg" must still come
// out under "/img/".
constexpr char kSite[] = "https://blog.example";

// Only the address is encoded: "/", "?" and "#" become %2F, %3F and %23 so they can't split the
// path or start a query, while "&" and "=" stay. A Cyrillic letter gives two escapes, one per
// UTF-8 byte.
TEST(PageLink, KeepsTheStoredLettersAndEncodesTheAddressAsOneSegment) {
  const struct {
    const char* address;
    const char* want;
  } cases[] = {
      {"go-channels", "https://blog.example/article/go-channels"},
      {"Go_Channels.v2", "https://blog.example/article/Go_Channels.v2"},
      {"a/b?c#d", "https://blog.example/article/a%2Fb%3Fc%23d"},
      {"50% <off> \"now\"", "https://blog.example/article/50%25%20%3Coff%3E%20%22now%22"},
      {"каналы", "https://blog.example/article/%D0%BA%D0%B0%D0%BD%D0%B0%D0%BB%D1%8B"},
      {"a&b=c", "https://blog.example/article/a&b=c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(helpers::PageLink(kSite, "/article/", c.address), c.want) << c.address;
  }
}

// An empty result means no usable link, as for the javascript and data schemes. A colon after a
// slash starts no scheme, so "/img/a:b.png" stays a site path, and an existing %20 isn't encoded
// twice.
TEST(AbsoluteLink, PicturesOfTheSiteAndElsewhere) {
  const struct {
    const char* link;
    const char* want;
  } cases[] = {
      {"", ""},
      {"/img/go.svg", "https://blog.example/img/go.svg"},
      {"img/go.svg", "https://blog.example/img/go.svg"},
      {"/img/my picture.png", "https://blog.example/img/my%20picture.png"},
      {"/img/a.png?v=1&s=2", "https://blog.example/img/a.png?v=1&s=2"},
      {"https://cdn.example/Go.svg", "https://cdn.example/Go.svg"},
      {"HTTP://cdn.example/x%20y.png", "HTTP://cdn.example/x%20y.png"},
      {"//cdn.example/x.png", "https://cdn.example/x.png"},
      {"javascript:alert(1)", ""},
      {"data:image/png;base64,AAAA", ""},
      {"/img/a:b.png", "https://blog.example/img/a:b.png"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(helpers::AbsoluteLink(kSite, c.link), c.want) << c.link;
  }
}

}  // namespace
