// The admin area's cross-site guard.
#include "lib/http/csrf/csrf.hpp"

#include <gtest/gtest.h>

#include "lib/http/testing.hpp"

namespace http::csrf {
namespace {

using http::testing::FakeExchange;

constexpr std::string_view kSite = "https://blog.example";

// One row of the decision table: `refused` is the answer expected from IsCrossSite, and `name` is
// printed when the row fails.
struct OriginCase {
  const char* name;
  RequestOrigin request;
  bool refused;
};

// A POST with neither header. The zero counts mean absent, which differs from a header that is
// present but empty, as in the "empty Sec-Fetch-Site" row.
RequestOrigin Post() { return {Method::Post, 0, {}, 0, {}}; }
// Takes `r` by value, so the shared base request stays unchanged and calls can be nested to set
// both headers. `count` is separate from the value, so a row can claim a repeated header.
RequestOrigin WithFetchSite(RequestOrigin r, std::string_view site, std::size_t count = 1) {
  r.secFetchSites = count;
  r.secFetchSite = site;
  return r;
}
RequestOrigin WithOrigin(RequestOrigin r, std::string_view origin, std::size_t count = 1) {
  r.origins = count;
  r.origin = origin;
  return r;
}

// Rows vary one thing at a time from a bare POST. With "two Origin headers", Sec-Fetch-Site says
// same-origin and the value equals kSite, so only the count of 2 can cause the refusal. The GET
// row carries a cross-site value and two origins, yet passes on its method alone.
TEST(IsCrossSite, Decisions) {
  const RequestOrigin post = Post();
  const OriginCase cases[] = {
      {"safe methods always pass", {Method::Get, 1, "cross-site", 2, "http://evil.example"}, false},
      {"HEAD", {Method::Head, 1, "cross-site", 0, {}}, false},
      {"OPTIONS", {Method::Options, 1, "cross-site", 0, {}}, false},
      {"no headers at all: not a browser", post, false},
      {"same-origin", WithFetchSite(post, "same-origin"), false},
      {"typed by the user", WithFetchSite(post, "none"), false},
      {"same-site is another origin", WithFetchSite(post, "same-site"), true},
      {"cross-site", WithFetchSite(post, "cross-site"), true},
      {"empty Sec-Fetch-Site", WithFetchSite(post, ""), true},
      {"two Sec-Fetch-Site", WithFetchSite(post, "same-origin", 2), true},
      {"Sec-Fetch-Site wins over Origin",
       WithOrigin(WithFetchSite(post, "cross-site"), "https://blog.example"), true},
      {"two Origin headers", WithOrigin(WithFetchSite(post, "same-origin"), kSite, 2), true},
      {"the site's origin", WithOrigin(post, "https://blog.example"), false},
      {"letter case", WithOrigin(post, "HTTPS://Blog.Example"), false},
      {"default port written out", WithOrigin(post, "https://blog.example:443"), false},
      {"other scheme", WithOrigin(post, "http://blog.example"), true},
      {"other port", WithOrigin(post, "https://blog.example:8443"), true},
      {"other host", WithOrigin(post, "https://evil.example"), true},
      {"host as prefix", WithOrigin(post, "https://blog.example.evil"), true},
      {"a subdomain", WithOrigin(post, "https://www.blog.example"), true},
      {"null origin", WithOrigin(post, "null"), true},
      {"not an origin", WithOrigin(post, "blog.example"), true},
      {"origin with a path", WithOrigin(post, "https://blog.example/x"), true},
      {"origin with user info", WithOrigin(post, "https://evil@blog.example"), true},
      {"empty port", WithOrigin(post, "https://blog.example:"), true},
      {"DELETE too", WithFetchSite({Method::Delete, 0, {}, 0, {}}, "cross-site"), true},
  };
  // EXPECT rather than ASSERT, so one failing row does not hide the rows after it.
  for (const OriginCase& c : cases) EXPECT_EQ(IsCrossSite(c.request, kSite), c.refused) << c.name;

  // A site with a port of its own, and IPv6.
  EXPECT_FALSE(IsCrossSite(WithOrigin(post, "http://127.0.0.1:8080"), "http://127.0.0.1:8080"));
  // Without a port, http means 80, which is not the site's 8080.
  EXPECT_TRUE(IsCrossSite(WithOrigin(post, "http://127.0.0.1"), "http://127.0.0.1:8080"));
  // The address itself contains colons, so the port has to be looked for after the closing
  // bracket.
  EXPECT_FALSE(IsCrossSite(WithOrigin(post, "http://[::1]:8080"), "http://[::1]:8080"));
  EXPECT_TRUE(IsCrossSite(WithOrigin(post, "http://[::1]:8081"), "http://[::1]:8080"));
}

TEST(SameOriginStep, RefusesWithA403ByItself) {
  const Middleware step = SameOrigin(std::string(kSite));
  // In the second list both values equal the site, so the refusal comes from the repetition, and
  // the differing letter case shows that names are counted without regard to it.
  for (const FakeExchange::HeaderList& headers :
       {FakeExchange::HeaderList{{"Origin", "https://evil.example"}},
        FakeExchange::HeaderList{{"Origin", "https://blog.example"},
                                 {"origin", "https://blog.example"}},
        // The Host header says nothing about where a form was.
        FakeExchange::HeaderList{{"Host", "evil.example"}, {"Origin", "https://evil.example"}}}) {
    FakeExchange ex(Method::Post, "/admin/article/delete/1", headers);
    // Stands in for a step that ran before the guard; the last check of the loop looks for it in
    // the refusal.
    ex.Context().SetHeader("Cache-Control", "no-store");
    auto flow = step(ex.Context());
    // ASSERT, because the next line dereferences `flow` and must not run without a value.
    ASSERT_TRUE(flow.has_value());
    EXPECT_EQ(*flow, Flow::Stop) << headers.back().second;
    EXPECT_EQ(ex.Status(), 403);
    EXPECT_EQ(ex.Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_FALSE(ex.Body().empty());
    // Headers from earlier steps stay.
    EXPECT_EQ(ex.Header("Cache-Control"), "no-store");
  }
}

TEST(SameOriginStep, PassesTheAdminsOwnForm) {
  FakeExchange ex(Method::Post, "/admin/tag/add",
                  {{"Origin", "https://blog.example"}, {"Sec-Fetch-Site", "same-origin"}});
  auto flow = SameOrigin(std::string(kSite))(ex.Context());
  ASSERT_TRUE(flow.has_value());
  EXPECT_EQ(*flow, Flow::Next);
  // Nothing here sets a status, so 200 together with the empty header list shows that a passing
  // step leaves the response untouched.
  EXPECT_EQ(ex.Status(), 200);
  EXPECT_TRUE(ex.Headers().empty());
}

TEST(AllowFramingBySelf, ReplacesTheRefusalWithTheGivenPolicy) {
  FakeExchange ex(Method::Get, "/admin/article/preview/1");
  ex.Context().SetHeader("X-Frame-Options", "DENY");
  ex.Context().SetHeader("Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'");
  ex.Context().SetHeader("Cache-Control", "no-store");
  AllowFramingBySelf(ex.Context(), "sandbox; frame-ancestors 'self'");
  // The whole list is compared, so X-Frame-Options must be gone, the old policy must not remain
  // beside the new one, and Cache-Control must survive.
  const FakeExchange::HeaderList expected = {
      {"Content-Security-Policy", "sandbox; frame-ancestors 'self'"},
      {"Cache-Control", "no-store"}};
  EXPECT_EQ(ex.Headers(), expected);
}

}  // namespace
}  // namespace http::csrf
