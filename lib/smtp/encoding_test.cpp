// Base64 of the AUTH exchange and the DATA transparency rules.
#include <gtest/gtest.h>

#include "lib/smtp/base64.hpp"
#include "lib/smtp/client.hpp"

namespace smtp {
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
  for (const std::string_view bad : {"Zm9", "Zm9v!", "Zg=a", "Z===", "=Zm9", "Zg==Zm9v", "Zm 9"}) {
    EXPECT_FALSE(Base64Decode(bad).has_value()) << bad;
  }
}

TEST(EncodeDataTest, MakesLinesTransparent) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ".\r\n"},
      {"a\r\nb\r\n", "a\r\nb\r\n.\r\n"},
      {"a\nb", "a\r\nb\r\n.\r\n"},              // bare LF, no final line end
      {".x\n..y\r\n", "..x\r\n...y\r\n.\r\n"},  // leading full stops doubled
      {"a.b\r\n.\r\n", "a.b\r\n..\r\n.\r\n"},   // a lone "." never ends the data early
      {"a\r.\r\nb", "a\r\n..\r\nb\r\n.\r\n"},   // bare CR is a line end too
      {"a\n\nb\n", "a\r\n\r\nb\r\n.\r\n"},      // empty lines kept
  };
  for (const auto& [message, wire] : cases) EXPECT_EQ(EncodeData(message), wire) << message;
}

}  // namespace
}  // namespace smtp
