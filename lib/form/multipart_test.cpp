// Looking one value up in a multipart/form-data body.
#include "lib/form/multipart.hpp"

#include <gtest/gtest.h>

#include <string>

namespace form {
namespace {

// One body serves all lookups; its preamble also makes the parser find a first delimiter that does
// not start the body.
TEST(MultipartTest, FindsTheFirstNonEmptyValuePartSkippingFiles) {
  const std::string body =
      "preamble\r\n--b\r\nContent-Disposition: form-data; name=\"t\"; filename=\"x;y\"\r\n\r\nF\r\n"
      "--b\r\ncontent-disposition: form-data; name=\"t;2\"\r\nContent-Type: "
      "text/plain\r\n\r\nV2\r\n"
      "--b\r\nContent-Disposition: form-data; name=t\r\n\r\n\r\n"
      "--b\r\nContent-Disposition: form-data; name=t\r\n\r\nV\r\n"
      "--b\r\nContent-Disposition: form-data; name=T\r\n\r\nupper\r\n--b--\r\n";
  // Three parts are named "t": a file, an empty value and "V". The first two are passed over.
  EXPECT_EQ(FindMultipartValue(body, "b", "t"), "V");
  // The semicolon inside the quotes belongs to the name, and the header name is in lower case
  // here.
  EXPECT_EQ(FindMultipartValue(body, "b", "t;2"), "V2");
  // Part names compare with case, so "T" is not another "t".
  EXPECT_EQ(FindMultipartValue(body, "b", "T"), "upper");
  // A missing name is a successful result holding nullopt, not a failure.
  EXPECT_EQ(FindMultipartValue(body, "b", "u"), std::nullopt);
}

TEST(MultipartTest, FilePartsKeepTheirNameAndBytes) {
  // A file's bytes may hold line ends and the boundary's text without its leading line end.
  const std::string bytes = std::string("\xFF\xD8--b\r\n\0\r\n", 10);
  const std::string body =
      "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"снимок \\\"1\\\".jpg\"\r\n"
      "Content-Type: image/jpeg\r\n\r\n" +
      bytes +
      "\r\n--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"\"\r\n\r\n\r\n"
      "--b\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nT\r\n--b--\r\n";
  auto parts = ParseMultipart(body, "b");
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 3u);
  EXPECT_TRUE((*parts)[0].isFile);
  EXPECT_EQ((*parts)[0].fileName, "снимок \"1\".jpg");
  // The bytes end in a line end of their own; just the one that belongs to the delimiter is cut
  // off.
  EXPECT_EQ((*parts)[0].content, bytes);
  EXPECT_TRUE((*parts)[1].isFile);  // a file input left empty
  EXPECT_EQ((*parts)[1].fileName, "");
  EXPECT_FALSE((*parts)[2].isFile);
  EXPECT_EQ((*parts)[2].fileName, "");
}

// Each case stops the parser at a different check.
TEST(MultipartTest, ALookupInABodyThatCannotBeReadFails) {
  // The value runs to the end of the body with no delimiter after it.
  const std::string unterminated = "--b\r\nContent-Disposition: form-data; name=t\r\n\r\nV";
  EXPECT_FALSE(FindMultipartValue(unterminated, "b", "t"));
  // The body is well formed, but the boundary given is empty.
  EXPECT_FALSE(FindMultipartValue("--b\r\nContent-Disposition: form-data; name=t\r\n\r\nV\r\n--b--",
                                  "", "t"));
  // A URL-encoded text has no "--b" in it, so not even a first delimiter is found.
  EXPECT_FALSE(FindMultipartValue("t=V", "b", "t"));
}

}  // namespace
}  // namespace form
