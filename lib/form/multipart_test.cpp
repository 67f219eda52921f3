// Looking one value up in a multipart/form-data body.
#include "lib/form/multipart.hpp"

#include <gtest/gtest.h>

#include <string>

namespace form {
namespace {

TEST(MultipartTest, FindsTheFirstNonEmptyValuePartSkippingFiles) {
  const std::string body =
      "preamble\r\n--b\r\nContent-Disposition: form-data; name=\"t\"; filename=\"x;y\"\r\n\r\nF\r\n"
      "--b\r\ncontent-disposition: form-data; name=\"t;2\"\r\nContent-Type: "
      "text/plain\r\n\r\nV2\r\n"
      "--b\r\nContent-Disposition: form-data; name=t\r\n\r\n\r\n"
      "--b\r\nContent-Disposition: form-data; name=t\r\n\r\nV\r\n"
      "--b\r\nContent-Disposition: form-data; name=T\r\n\r\nupper\r\n--b--\r\n";
  EXPECT_EQ(FindMultipartValue(body, "b", "t"), "V");
  EXPECT_EQ(FindMultipartValue(body, "b", "t;2"), "V2");
  EXPECT_EQ(FindMultipartValue(body, "b", "T"), "upper");
  EXPECT_EQ(FindMultipartValue(body, "b", "u"), std::nullopt);
}

TEST(MultipartTest, ALookupInABodyThatCannotBeReadFails) {
  const std::string unterminated = "--b\r\nContent-Disposition: form-data; name=t\r\n\r\nV";
  EXPECT_FALSE(FindMultipartValue(unterminated, "b", "t"));
  EXPECT_FALSE(FindMultipartValue("--b\r\nContent-Disposition: form-data; name=t\r\n\r\nV\r\n--b--",
                                  "", "t"));
  EXPECT_FALSE(FindMultipartValue("t=V", "b", "t"));
}

}  // namespace
}  // namespace form
