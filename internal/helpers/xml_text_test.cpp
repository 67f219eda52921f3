// Characters that XML forbids are replaced, everything else kept byte for byte.
#include "internal/helpers/xml_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(XmlText, ReplacesWhatXmlForbids) {
  const std::string r = "\xEF\xBF\xBD";
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"", ""},
      {"Каналы в Go: <select> & \"]]>\"", "Каналы в Go: <select> & \"]]>\""},
      {"tab\tline\ncr\r", "tab\tline\ncr\r"},
      {std::string("a\0b", 3), "a" + r + "b"},
      {"\x01\x08\x0B\x0C\x1F\x7F", r + r + r + r + r + "\x7F"},
      {"\xEF\xBF\xBE\xEF\xBF\xBF", r + r},          // U+FFFE, U+FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},     // U+1F600 stays
      {std::string("a\xC3") + "b", "a" + r + "b"},  // truncated sequence
      {"\xED\xA0\x80", r + r + r},                  // an encoded surrogate
      {"\xFF", r},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(helpers::XmlText(c.text), c.want);
  }
}

}  // namespace
