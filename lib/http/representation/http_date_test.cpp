// HTTP dates: formatting, the three accepted forms, If-Modified-Since.
#include "lib/http/representation/http_date.hpp"

#include <gtest/gtest.h>

namespace http::representation {
namespace {

// Checks the date codec against one instant written in each accepted form, a leap day, a sweep of
// round trips and a list of near misses. The If-Modified-Since cases build their headers with
// FormatHttpDate, so they rest on formatting and parsing agreeing.
constexpr std::time_t kExample = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

TEST(HttpDate, FormatsImfFixdate) {
  EXPECT_EQ(FormatHttpDate(kExample), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(FormatHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(FormatHttpDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
}

TEST(HttpDate, ParsesTheThreeForms) {
  EXPECT_EQ(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), kExample);
  EXPECT_EQ(ParseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"), kExample);
  EXPECT_EQ(ParseHttpDate("Sun Nov  6 08:49:37 1994"), kExample);
  EXPECT_EQ(ParseHttpDate("Tue, 29 Feb 2000 00:00:00 GMT"), 951782400);
  // Round trip over a range of instants.
  for (std::time_t t = 0; t < 4'000'000'000; t += 86'399 * 97) {
    // Each step is 97 days less 97 seconds, so the time of day moves along with the date: the
    // second instant falls at 23:58:23. The sweep ends in 2096.
    EXPECT_EQ(ParseHttpDate(FormatHttpDate(t)), t);
  }
}

TEST(HttpDate, RejectsEverythingElse) {
  // Most entries differ from a valid date in one place, such as a missing zone, a one-digit day,
  // hour 24 or a trailing space.
  for (const char* text :
       {"", "yesterday", "Sun, 06 Nov 1994 08:49:37", "Sun, 06 Nov 1994 08:49:37 UTC",
        "Sun, 6 Nov 1994 08:49:37 GMT", "Sun, 31 Nov 1994 08:49:37 GMT",
        "Sun, 29 Feb 1900 00:00:00 GMT", "Sun, 06 Nov 1994 24:00:00 GMT",
        "Sun, 06 Nov 1994 08:49:37 GMT ", "Sun, 06 Xyz 1994 08:49:37 GMT", "784111777"}) {
    EXPECT_FALSE(ParseHttpDate(text).has_value()) << text;
  }
}

TEST(HttpDate, NotModifiedSinceComparesWholeSeconds) {
  const std::string at = FormatHttpDate(kExample);
  EXPECT_TRUE(NotModifiedSince(at, kExample));
  EXPECT_TRUE(NotModifiedSince(FormatHttpDate(kExample + 1), kExample));
  EXPECT_FALSE(NotModifiedSince(FormatHttpDate(kExample - 1), kExample));
  EXPECT_FALSE(NotModifiedSince("", kExample));
  EXPECT_FALSE(NotModifiedSince("garbage", kExample));
}

}  // namespace
}  // namespace http::representation
