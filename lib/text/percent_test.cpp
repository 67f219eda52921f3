#include "lib/text/percent.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PercentDecoded, DecodesEscapesAsUtf8AndRefusesWhatIsNot) {
  const struct {
    const char* raw;
    bool ok;
    const char* want;
  } cases[] = {
      {"go-channels", true, "go-channels"},
      {"%D0%BC%D0%BE%D1%8F-%D0%B7%D0%B0%D0%BC%D0%B5%D1%82%D0%BA%D0%B0", true, "моя-заметка"},
      {"%d0%bc", true, "м"},       // hex digits in either case
      {"моя", true, "моя"},        // sent unescaped by a client that does not encode
      {"a+b%20c", true, "a+b c"},  // a path has no "+" for a blank
      {"a%2Fb", true, "a/b"},
      {"%", false, ""},
      {"%4", false, ""},
      {"%zz", false, ""},
      {"%D0", false, ""},     // a sequence cut short
      {"%C0%AF", false, ""},  // an overlong "/"
      {"%FF", false, ""},
      {"%ED%A0%80", false, ""},  // a surrogate
  };
  for (const auto& c : cases) {
    std::string out = "key:";
    EXPECT_EQ(text::AppendPercentDecoded(out, c.raw), c.ok) << c.raw;
    EXPECT_EQ(out, std::string("key:") + c.want) << c.raw;
  }
}

}  // namespace
