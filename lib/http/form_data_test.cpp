// Form values from URL-encoded and multipart bodies.
#include "lib/http/form_data.hpp"

#include <gtest/gtest.h>

namespace http {
namespace {

TEST(FormDataTest, DecodesComponents) {
  EXPECT_EQ(DecodeFormComponent("a+b%20c%2Fd"), "a b c/d");
  EXPECT_EQ(DecodeFormComponent("100%"), "100%");
  // "zz" is not hexadecimal and "%4" ends too early, so both stay as they are.
  EXPECT_EQ(DecodeFormComponent("%zz%4"), "%zz%4");
  // Two escapes give the two UTF-8 bytes of one letter; the hex digits may be in either case.
  EXPECT_EQ(DecodeFormComponent("%d0%B8"), "и");
}

TEST(FormDataTest, UrlEncodedTakesFirstNonEmpty) {
  EXPECT_EQ(FindUrlEncodedValue("a=&a=2&a=3", "a"), "2");
  EXPECT_EQ(FindUrlEncodedValue("a%5B%5D=x", "a[]"), "x");
  // Empty pairs are passed over, and a name without "=" has no value to return.
  EXPECT_EQ(FindUrlEncodedValue("&&b", "b"), std::nullopt);
  EXPECT_EQ(FindUrlEncodedValue("ab=1", "a"), std::nullopt);
}

TEST(FormDataTest, BoundaryAndMediaType) {
  EXPECT_EQ(MultipartBoundary("multipart/form-data; boundary=abc"), "abc");
  EXPECT_EQ(MultipartBoundary("multipart/form-data; charset=x; BOUNDARY=\"a b\""), "a b");
  EXPECT_EQ(MultipartBoundary("multipart/form-data"), "");
  EXPECT_EQ(MediaType(" Application/X-WWW-Form-Urlencoded ; charset=utf-8"),
            "application/x-www-form-urlencoded");
}

TEST(FormDataTest, MultipartSkipsFilesAndQuotedSemicolons) {
  // Three parts are named "t": a file, an empty one, and the one with "V", which the first lookup
  // must return. The semicolons inside quotes must not end the name or the file name.
  const std::string body =
      "preamble\r\n--b\r\nContent-Disposition: form-data; name=\"t\"; filename=\"x;y\"\r\n\r\nF\r\n"
      "--b\r\ncontent-disposition: form-data; name=\"t;2\"\r\nContent-Type: "
      "text/plain\r\n\r\nV2\r\n"
      "--b\r\nContent-Disposition: form-data; name=t\r\n\r\n\r\n"
      "--b\r\nContent-Disposition: form-data; name=t\r\n\r\nV\r\n--b--\r\n";
  EXPECT_EQ(FindMultipartValue(body, "b", "t"), "V");
  EXPECT_EQ(FindMultipartValue(body, "b", "t;2"), "V2");
  EXPECT_EQ(FindMultipartValue(body, "b", "u"), std::nullopt);
  // The closing delimiter is missing, so even the text already there is not returned.
  EXPECT_EQ(FindMultipartValue("--b\r\nContent-Disposition: form-data; name=t\r\n\r\nunterminated",
                               "b", "t"),
            std::nullopt);
}

}  // namespace
}  // namespace http
