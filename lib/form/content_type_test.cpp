// Media types and parameters of Content-Type and Content-Disposition values.
#include "lib/form/content_type.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace form {
namespace {

// An empty header gives an empty type rather than an error, and a ";" inside quotes does no harm,
// since the cut falls at the first one.
TEST(ContentTypeTest, MediaTypeIsTheLoweredTextBeforeParameters) {
  EXPECT_EQ(MediaType(" Application/X-WWW-Form-Urlencoded ; charset=utf-8"),
            "application/x-www-form-urlencoded");
  // Suffixes are kept: folding them is the binder's own rule.
  EXPECT_EQ(MediaType("Application/VND.api+JSON"), "application/vnd.api+json");
  EXPECT_EQ(MediaType("form-data; name=\"a;b\""), "form-data");
  EXPECT_EQ(MediaType(""), "");
}

TEST(ContentTypeTest, HeaderParameters) {
  struct Case {
    std::string_view value;
    std::string_view name;
    // Tells a missing parameter (nullopt) from one present with an empty value, as in name="".
    std::optional<std::string> want;
  };
  // With C++ escaping removed, the filename is written "x\"y" in the header and must come back as
  // x"y. The "flag" piece has no "=" and is passed over, so the name after it is still found.
  const Case cases[] = {
      {"form-data; name=\"t;2\"; filename=\"x\\\"y\"", "name", "t;2"},
      {"form-data; name=\"t;2\"; filename=\"x\\\"y\"", "filename", "x\"y"},
      {"form-data; filename=\"a.txt\"", "name", std::nullopt},
      {"form-data; NAME = plain ; other=1", "name", "plain"},
      {"form-data; flag; name=t", "name", "t"},
      {"form-data; name=\"\"", "name", ""},
      {"form-data; name=\"never closed; x=1", "name", "never closed; x=1"},
      {"name=t", "name", std::nullopt},  // the text before ";" is the type, never a parameter
      {"form-data; name", "name", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HeaderParameter(c.value, c.name), c.want) << c.value << " " << c.name;
  }
}

TEST(ContentTypeTest, MultipartBoundary) {
  EXPECT_EQ(MultipartBoundary("multipart/form-data; boundary=abc"), "abc");
  EXPECT_EQ(MultipartBoundary("multipart/form-data; charset=x; BOUNDARY=\"a b\""), "a b");
  // The first "boundary=no" lies inside the quoted value of x, so the search must skip it and give
  // "yes".
  EXPECT_EQ(MultipartBoundary("multipart/form-data; x=\"; boundary=no\"; boundary=yes"), "yes");
  // The whole name has to match; "boundaryx" is another parameter.
  EXPECT_EQ(MultipartBoundary("multipart/form-data; boundaryx=1"), "");
  EXPECT_EQ(MultipartBoundary("multipart/form-data"), "");
}

}  // namespace
}  // namespace form
