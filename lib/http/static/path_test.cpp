// Decoding and normalising request paths so they never leave the root.
#include "lib/http/static/path.hpp"

#include <gtest/gtest.h>

#include <string>

namespace http::static_files {
namespace {

struct PathCase {
  const char* raw;
  const char* normalised;
};

TEST(NormaliseRequestPath, StaysBelowTheRoot) {
  const PathCase cases[] = {
      {"/", "/"},
      {"", "/"},
      {"/style.css", "/style.css"},
      {"/img/go-channels.svg", "/img/go-channels.svg"},
      {"/.well-known/x", "/.well-known/x"},
      {"//css///site.css", "/css/site.css"},
      {"/css/./site.css", "/css/site.css"},
      {"/css/", "/css"},
      {"/a/b/../c", "/a/c"},
      {"/..", "/"},
      {"/../../etc/passwd", "/etc/passwd"},
      {"/a/../../../etc/passwd", "/etc/passwd"},
      // Escapes are decoded before the segments are resolved.
      {"/%2e%2e/%2E%2E/etc/passwd", "/etc/passwd"},
      {"/css%2f..%2f..%2fsecret", "/secret"},
      {"/%2e/x", "/x"},
      // A backslash separates segments too.
      {"/..\\..\\etc\\passwd", "/etc/passwd"},
      {"/a\\..\\b", "/b"},
      {"/%5c..%5c..%5csecret", "/secret"},
      // Decoded once only: a double escape is a literal name.
      {"/%252e%252e/x", "/%2e%2e/x"},
      // Overlong UTF-8 for "." is not a dot, just two odd bytes in a name.
      {"/%c0%ae%c0%ae/x", "/\xc0\xae\xc0\xae/x"},
      {"/...", "/..."},
      {"/..a/b", "/..a/b"},
      // Broken escapes stay as sent.
      {"/100%", "/100%"},
      {"/%4", "/%4"},
      {"/%zz", "/%zz"},
      {"/%41%42", "/AB"},
      {"/%D1%81%D1%82%D0%B0%D1%82%D1%8C%D1%8F", "/статья"},
      {"relative/../x", "/x"},
  };
  std::string out;
  for (const PathCase& c : cases) {
    ASSERT_TRUE(NormaliseRequestPath(c.raw, out)) << c.raw;
    EXPECT_EQ(out, c.normalised) << c.raw;
  }
}

TEST(NormaliseRequestPath, RefusesNulBytes) {
  std::string out;
  for (const char* raw : {"/%00", "/a%00.css", "/%00/../x", "/x/%00"}) {
    EXPECT_FALSE(NormaliseRequestPath(raw, out)) << raw;
  }
  EXPECT_FALSE(NormaliseRequestPath(std::string_view("/a\0b", 4), out));
  // "%0" followed by another digit is a different byte.
  EXPECT_TRUE(NormaliseRequestPath("/%01", out));
}

TEST(NormaliseRequestPath, ReusedBufferHoldsOnlyTheNewPath) {
  std::string out = "/some/much/longer/previous/path/that/was/here";
  ASSERT_TRUE(NormaliseRequestPath("/a", out));
  EXPECT_EQ(out, "/a");
}

}  // namespace
}  // namespace http::static_files
