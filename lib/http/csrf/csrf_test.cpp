// The admin area's cross-site guard and framing headers.
#include "lib/http/csrf/csrf.hpp"

#include <gtest/gtest.h>

#include "lib/http/testing.hpp"

namespace http::csrf {
namespace {

using http::testing::FakeExchange;

struct OriginCase {
  const char* name;
  RequestOrigin request;
  bool refused;
};

RequestOrigin Post(std::string_view host) { return {Method::Post, false, {}, false, {}, host}; }
RequestOrigin WithFetchSite(RequestOrigin r, std::string_view site) {
  r.hasSecFetchSite = true;
  r.secFetchSite = site;
  return r;
}
RequestOrigin WithOrigin(RequestOrigin r, std::string_view origin) {
  r.hasOrigin = true;
  r.origin = origin;
  return r;
}

TEST(IsCrossSite, Decisions) {
  const RequestOrigin post = Post("127.0.0.1:8080");
  const OriginCase cases[] = {
      {"safe methods always pass",
       {Method::Get, true, "cross-site", true, "http://evil.example", "a"},
       false},
      {"HEAD", {Method::Head, true, "cross-site", false, {}, "a"}, false},
      {"OPTIONS", {Method::Options, true, "cross-site", false, {}, "a"}, false},
      {"no headers at all: not a browser", post, false},
      {"same-origin", WithFetchSite(post, "same-origin"), false},
      {"typed by the user", WithFetchSite(post, "none"), false},
      {"same-site is another origin", WithFetchSite(post, "same-site"), true},
      {"cross-site", WithFetchSite(post, "cross-site"), true},
      {"empty Sec-Fetch-Site", WithFetchSite(post, ""), true},
      {"Sec-Fetch-Site wins over Origin",
       WithOrigin(WithFetchSite(post, "cross-site"), "http://127.0.0.1:8080"), true},
      {"matching Origin", WithOrigin(post, "http://127.0.0.1:8080"), false},
      {"host letter case", WithOrigin(Post("Blog.Example"), "http://blog.example"), false},
      {"default port spelt out", WithOrigin(Post("blog.example"), "http://blog.example:80"), false},
      {"https default port", WithOrigin(Post("blog.example:443"), "https://blog.example"), false},
      {"other host", WithOrigin(post, "http://127.0.0.2:8080"), true},
      {"other port", WithOrigin(post, "http://127.0.0.1:9090"), true},
      {"host as prefix", WithOrigin(Post("blog.example"), "http://blog.example.evil"), true},
      {"http origin, https port", WithOrigin(Post("blog.example:443"), "http://blog.example"),
       true},
      {"null origin", WithOrigin(post, "null"), true},
      {"not an origin", WithOrigin(post, "127.0.0.1:8080"), true},
      {"origin with a path", WithOrigin(post, "http://127.0.0.1:8080/x"), true},
      {"origin with user info", WithOrigin(post, "http://evil@127.0.0.1:8080"), true},
      {"no Host", WithOrigin(Post(""), "http://127.0.0.1:8080"), true},
      {"IPv6", WithOrigin(Post("[::1]:8080"), "http://[::1]:8080"), false},
      {"IPv6 other port", WithOrigin(Post("[::1]:8080"), "http://[::1]:8081"), true},
      {"DELETE too", WithFetchSite({Method::Delete, false, {}, false, {}, "a"}, "cross-site"),
       true},
  };
  for (const OriginCase& c : cases) EXPECT_EQ(IsCrossSite(c.request), c.refused) << c.name;
}

TEST(SameOriginStep, RefusesWithA403ByItself) {
  FakeExchange ex(Method::Post, "/admin/article/delete/1",
                  {{"Host", "127.0.0.1:8080"}, {"Origin", "http://127.0.0.2:8080"}});
  ex.Context().SetHeader("Access-Control-Allow-Origin", "*");
  auto flow = SameOrigin()(ex.Context());
  ASSERT_TRUE(flow.has_value());
  EXPECT_EQ(*flow, Flow::Stop);
  EXPECT_EQ(ex.Status(), 403);
  EXPECT_EQ(ex.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_FALSE(ex.Body().empty());
  // Headers from earlier steps stay.
  EXPECT_EQ(ex.Header("Access-Control-Allow-Origin"), "*");
}

TEST(SameOriginStep, PassesTheAdminsOwnForm) {
  FakeExchange ex(Method::Post, "/admin/tag/add",
                  {{"Host", "127.0.0.1:8080"},
                   {"Origin", "http://127.0.0.1:8080"},
                   {"Sec-Fetch-Site", "same-origin"}});
  auto flow = SameOrigin()(ex.Context());
  ASSERT_TRUE(flow.has_value());
  EXPECT_EQ(*flow, Flow::Next);
  EXPECT_EQ(ex.Status(), 200);
  EXPECT_TRUE(ex.Headers().empty());
}

TEST(DenyFraming, SetsBothHeadersAndPassesOn) {
  FakeExchange ex(Method::Get, "/admin");
  auto flow = DenyFraming()(ex.Context());
  ASSERT_TRUE(flow.has_value());
  EXPECT_EQ(*flow, Flow::Next);
  const FakeExchange::HeaderList expected = {{"X-Frame-Options", "DENY"},
                                             {"Content-Security-Policy", "frame-ancestors 'none'"}};
  EXPECT_EQ(ex.Headers(), expected);
}

TEST(AllowFramingBySelf, ReplacesTheRefusalWithTheGivenPolicy) {
  FakeExchange ex(Method::Get, "/admin/article/preview/1");
  ASSERT_TRUE(DenyFraming()(ex.Context()).has_value());
  AllowFramingBySelf(ex.Context(), "sandbox; frame-ancestors 'self'");
  const FakeExchange::HeaderList expected = {
      {"Content-Security-Policy", "sandbox; frame-ancestors 'self'"}};
  EXPECT_EQ(ex.Headers(), expected);
}

}  // namespace
}  // namespace http::csrf
