#include "lib/text/base64.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace text {
namespace {

using namespace std::literals;

TEST(Base64Test, RoundTripsTheStandardVectors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe\x00"sv, "//4A"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(Base64Encode(std::string(plain.data(), plain.size())), encoded);
    EXPECT_EQ(Base64Decode(encoded), std::string(plain.data(), plain.size())) << encoded;
  }
}

TEST(Base64Test, RejectsMalformedText) {
  for (const std::string_view bad :
       {"Zm9", "Zm9v!", "Zg=a", "Z===", "=Zm9", "Zg==Zm9v", "Zm 9", "Zm9v\r\n"}) {
    EXPECT_FALSE(Base64Decode(bad).has_value()) << bad;
  }
}

// The full padding rules are shared with the strict form above; here only what the breaks change.
TEST(Base64Test, LineBreaksIgnoredOnlyWhenAsked) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"YWRt\r\naW46c2VjcmV0", "admin:secret"},
      {"YW\nJj\r", "abc"},
      {"\r\n", ""},
  };
  for (const auto& [encoded, plain] : cases) {
    EXPECT_EQ(Base64Decode(encoded, LineBreaks::kIgnored), plain) << encoded;
    EXPECT_FALSE(Base64Decode(encoded).has_value()) << encoded;
  }
  // A break never completes a group, and other blanks stay invalid.
  for (const std::string_view bad : {"YQ=\n", "YWJj \r\n", "Y\tWJj"}) {
    EXPECT_FALSE(Base64Decode(bad, LineBreaks::kIgnored).has_value()) << bad;
  }
}

}  // namespace
}  // namespace text
