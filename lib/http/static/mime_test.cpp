// Content types by extension and by sniffing the first bytes.
#include "lib/http/static/mime.hpp"

#include <gtest/gtest.h>

#include <string>

namespace http::static_files {
namespace {

using namespace std::string_literals;

TEST(Mime, CommonExtensions) {
  const std::pair<const char*, const char*> cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"site.css", "text/css; charset=utf-8"},
      {"app.js", "text/javascript; charset=utf-8"},
      {"logo.png", "image/png"},
      {"photo.jpg", "image/jpeg"},
      {"photo.JPEG", "image/jpeg"},
      {"icon.svg", "image/svg+xml"},
      {"favicon.ico", "image/x-icon"},
      {"font.woff2", "font/woff2"},
      {"/dir.v2/data.json", "application/json"},
  };
  for (const auto& [name, type] : cases) {
    // The content would sniff as plain text; the extension wins.
    EXPECT_EQ(ContentTypeFor(name, "hello"), type) << name;
  }
}

TEST(Mime, SniffsWhenTheExtensionIsUnknown) {
  const std::pair<std::string, const char*> cases[] = {
      {"  <!DOCTYPE HTML><html>", "text/html; charset=utf-8"},
      {"\n<html>", "text/html; charset=utf-8"},
      {"<p>", "text/html; charset=utf-8"},
      {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"%PDF-1.7", "application/pdf"},
      {"\x89PNG\r\n\x1a\n....", "image/png"},
      {"GIF89a...", "image/gif"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"wOF2....", "font/woff2"},
      {"PK\x03\x04", "application/zip"},
      {"\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"just some words", "text/plain; charset=utf-8"},
      {"", "text/plain; charset=utf-8"},
      {"ab\x00"s, "application/octet-stream"},
      // "<a" must be followed by a blank or ">" to count as HTML.
      {"<abbr>", "text/plain; charset=utf-8"},
      {"<html", "text/plain; charset=utf-8"},
  };
  for (const auto& [content, type] : cases) {
    EXPECT_EQ(ContentTypeFor("/files/README", content), type) << content;
    EXPECT_EQ(ContentTypeFor("/files/data.unknownext", content), type) << content;
  }
}

TEST(Mime, OnlyTheStartIsSniffed) {
  // A binary byte after the first 512 bytes does not make text binary.
  std::string content(600, 'a');
  content[550] = '\0';
  EXPECT_EQ(SniffMimeType(content), "text/plain; charset=utf-8");
}

}  // namespace
}  // namespace http::static_files
