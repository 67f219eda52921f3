// The DATA transparency rules.
#include <gtest/gtest.h>

#include "lib/smtp/client.hpp"

namespace smtp {
namespace {

using namespace std::literals;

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
