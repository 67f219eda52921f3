// The CORS, header and basic-auth steps on fake requests.
#include <gtest/gtest.h>

#include "lib/http/basic_auth.hpp"
#include "lib/http/cors.hpp"
#include "lib/http/set_headers.hpp"
#include "lib/http/testing.hpp"

namespace http {
namespace {

using testing::FakeExchange;

TEST(CorsTest, EveryMethodButOptionsGetsOpenOriginAndPassesOn) {
  FakeExchange ex(Method::Post, "/admin/tag/add", {{"Origin", "https://example.org"}});
  ex.Context().SetHeader("Vary", "Accept-Encoding");
  EXPECT_EQ(CorsStep(ex.Context()), Flow::Next);
  EXPECT_EQ(ex.Header("Vary"), "Accept-Encoding, Origin");
  EXPECT_EQ(ex.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(ex.Status(), 200);
  EXPECT_FALSE(ex.HasHeader("Access-Control-Allow-Methods"));
  // Running twice (or after another step added Origin) lists it once.
  EXPECT_EQ(CorsStep(ex.Context()), Flow::Next);
  EXPECT_EQ(ex.Header("Vary"), "Accept-Encoding, Origin");
}

TEST(CorsTest, OptionsIsAnsweredWith204) {
  struct Case {
    FakeExchange::HeaderList headers;
    const char* allowHeaders;  // nullptr: header absent
  };
  const Case cases[] = {
      {{{"Access-Control-Request-Headers", "X-Token, Content-Type"}}, "X-Token, Content-Type"},
      {{{"Access-Control-Request-Headers", ""}}, nullptr},
      {{}, nullptr},
  };
  for (const Case& c : cases) {
    FakeExchange ex(Method::Options, "/admin", c.headers);
    EXPECT_EQ(CorsStep(ex.Context()), Flow::Stop);
    EXPECT_EQ(ex.Status(), 204);
    EXPECT_EQ(ex.Body(), "");
    EXPECT_EQ(ex.Header("Vary"),
              "Origin, Access-Control-Request-Method, Access-Control-Request-Headers");
    EXPECT_EQ(ex.Header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(ex.Header("Access-Control-Allow-Methods"), "GET,POST,HEAD,PUT,DELETE,PATCH");
    if (c.allowHeaders == nullptr) {
      EXPECT_FALSE(ex.HasHeader("Access-Control-Allow-Headers"));
    } else {
      EXPECT_EQ(ex.Header("Access-Control-Allow-Headers"), c.allowHeaders);
    }
    for (const char* never : {"Access-Control-Allow-Credentials", "Access-Control-Expose-Headers",
                              "Access-Control-Max-Age"}) {
      EXPECT_FALSE(ex.HasHeader(never)) << never;
    }
  }
}

TEST(Base64Test, StandardAlphabetWithPadding) {
  struct Case {
    const char* text;
    const char* want;  // nullptr: invalid
  };
  const Case cases[] = {
      {"", ""},
      {"YQ==", "a"},
      {"YWI=", "ab"},
      {"YWJj", "abc"},
      {"YWRt\r\naW46c2VjcmV0", "admin:secret"},
      {"YQ", nullptr},  // padding is required
      {"YQ=", nullptr},
      {"Y===", nullptr},      // at most two fill characters
      {"YQ==YQ==", nullptr},  // fill only at the very end
      {"YW=j", nullptr},
      {"YW-_", nullptr},  // URL alphabet
      {"YWJj ", nullptr},
  };
  for (const Case& c : cases) {
    auto got = DecodeBase64(c.text);
    if (c.want == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.text;
    } else {
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(*got, c.want) << c.text;
    }
  }
}

// An area excepted from CORS gets none of its headers, and its OPTIONS
// requests pass on to what guards the area.
TEST(CorsTest, AnExceptedPrefixIsLeftAlone) {
  const Middleware step = Cors("/admin");
  struct Case {
    Method method;
    const char* path;
    bool excepted;
  };
  const Case cases[] = {
      {Method::Options, "/admin", true},      {Method::Get, "/admin/tag", true},
      {Method::Post, "/ADMIN/tag/add", true}, {Method::Get, "/administrator", true},
      {Method::Options, "/article/x", false}, {Method::Get, "/", false},
      {Method::Get, "/adm", false},
  };
  for (const Case& c : cases) {
    FakeExchange ex(c.method, c.path);
    auto flow = step(ex.Context());
    ASSERT_TRUE(flow.has_value());
    EXPECT_EQ(*flow == Flow::Next && ex.Headers().empty(), c.excepted) << c.path;
  }
}

TEST(SetHeadersTest, SetsItsHeadersAndALaterEntryMayReplaceThem) {
  const Middleware step = SetHeaders({{"Cache-Control", "no-store"}, {"X-Frame-Options", "DENY"}});
  FakeExchange ex(Method::Get, "/admin");
  ex.Context().SetHeader("cache-control", "public");
  EXPECT_EQ(step(ex.Context()), Flow::Next);
  EXPECT_EQ(ex.Headers(),
            (FakeExchange::HeaderList{{"cache-control", "no-store"}, {"X-Frame-Options", "DENY"}}));
  ex.Context().SetHeader("X-Frame-Options", "SAMEORIGIN");
  EXPECT_EQ(ex.Header("X-Frame-Options"), "SAMEORIGIN");
}

TEST(ConstantTimeEqualsTest, ComparesLengthAndEveryByte) {
  EXPECT_TRUE(ConstantTimeEquals("", ""));
  EXPECT_TRUE(ConstantTimeEquals("s3cr:et", "s3cr:et"));
  EXPECT_FALSE(ConstantTimeEquals("secret", "secreT"));
  EXPECT_FALSE(ConstantTimeEquals("secret", "secret "));
  EXPECT_FALSE(ConstantTimeEquals("Xecret", "secret"));
}

TEST(BasicAuthTest, LoginRules) {
  // "admin:pa:ss" and "ad:min" + "pw": a password may hold ":", a name never logs in with one.
  // All from one address: the throttle is set not to lock it out here.
  const Middleware step = BasicAuth({{"admin", "pa:ss"}, {"ad:min", "pw"}}, {.maxFailures = 1000});
  struct Case {
    const char* authorization;  // nullptr: no header
    bool passes;
  };
  const Case cases[] = {
      {"Basic YWRtaW46cGE6c3M=", true},      // admin:pa:ss
      {"bAsIc YWRtaW46cGE6c3M=", true},      // scheme in any case
      {"Basic\tYWRtaW46cGE6c3M=", true},     // the sixth byte is not examined
      {"Basic YWRtaW46\r\ncGE6c3M=", true},  // line breaks in the Base64 are ignored
      {"Basic YWRtaW46cGE6c3M", false},      // unpadded
      {"Basic  YWRtaW46cGE6c3M=", false},    // the blank is part of the Base64
      {"Basic YWRtaW46cGE6c3Mh", false},     // admin:pa:ss! (longer password)
      {"Basic YWRtaW46cGE6cw==", false},     // admin:pa:s
      {"Basic QURNSU46cGE6c3M=", false},     // ADMIN:pa:ss (names are exact)
      {"Basic YWRtaW4=", false},             // no ":"
      {"Basic YWQ6bWluOnB3", false},         // ad:min:pw splits as ad / min:pw
      {"Basic !!!!", false},
      {"Basic ", false},
      {"Basic", false},
      {"Bearer YWRtaW46cGE6c3M=", false},
      {"", false},
      {nullptr, false},
  };
  for (const Case& c : cases) {
    FakeExchange::HeaderList headers;
    if (c.authorization != nullptr) headers.emplace_back("Authorization", c.authorization);
    FakeExchange ex(Method::Post, "/admin/tag/add", headers);
    ex.Context().SetHeader("Access-Control-Allow-Origin", "*");
    auto flow = step(ex.Context());
    ASSERT_TRUE(flow.has_value());
    const char* label = c.authorization == nullptr ? "(none)" : c.authorization;
    if (c.passes) {
      EXPECT_EQ(*flow, Flow::Next) << label;
      EXPECT_EQ(ex.Local("username"), "admin") << label;
      EXPECT_EQ(ex.Status(), 200) << label;
      continue;
    }
    EXPECT_EQ(*flow, Flow::Stop) << label;
    EXPECT_EQ(ex.Status(), 401) << label;
    EXPECT_EQ(ex.Header("WWW-Authenticate"), "basic realm=Restricted") << label;
    EXPECT_EQ(ex.Body(), "Unauthorized") << label;
    EXPECT_EQ(ex.Header("Access-Control-Allow-Origin"), "*") << label;
    EXPECT_EQ(ex.Local("username"), "") << label;
  }
}

}  // namespace
}  // namespace http
