// The admin area's metrics page speaks the blog's language throughout.
#include "internal/server/metrics_texts.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace server {
namespace {

// A text left at the library's English default would show up on the Russian page.
TEST(MetricsPageTextsTest, EveryTextIsTheBlogsOwn) {
  const http::metrics::PageTexts english;
  const http::metrics::PageTexts& blog = MetricsPageTexts();
  const std::string http::metrics::PageTexts::*texts[] = {
      &http::metrics::PageTexts::language,     &http::metrics::PageTexts::locale,
      &http::metrics::PageTexts::title,        &http::metrics::PageTexts::loading,
      &http::metrics::PageTexts::cpu,          &http::metrics::PageTexts::memory,
      &http::metrics::PageTexts::responseTime, &http::metrics::PageTexts::connections,
      &http::metrics::PageTexts::milliseconds, &http::metrics::PageTexts::pointsBefore,
      &http::metrics::PageTexts::pointsAfter,  &http::metrics::PageTexts::process,
      &http::metrics::PageTexts::host,         &http::metrics::PageTexts::hostUsed,
      &http::metrics::PageTexts::hostTotal,    &http::metrics::PageTexts::metricsRequest,
      &http::metrics::PageTexts::updatedAt,    &http::metrics::PageTexts::loadAverage,
      &http::metrics::PageTexts::failed,
  };
  for (auto text : texts) EXPECT_NE(blog.*text, english.*text) << blog.*text;
  for (std::size_t i = 0; i < blog.byteUnits.size(); ++i) {
    EXPECT_NE(blog.byteUnits[i], english.byteUnits[i]) << i;
  }
  const std::string page = http::metrics::PageHtml(blog);
  EXPECT_NE(page.find("<html lang=\"ru\">"), std::string::npos);
  EXPECT_NE(page.find("<title>Метрики сервера</title>"), std::string::npos);
}

std::string ReadWebFile(const std::string& relative) {
  const char* source = std::getenv("BLOG_SOURCE_DIR");
  std::ifstream in(std::string(source == nullptr ? "." : source) + "/web/" + relative);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The page names its script and style sheet under web/, which keep its
// behaviour: it asks its own address for JSON, again 2,800 ms after each answer
// (never on a fixed interval), and shows the last 50 samples.
TEST(MetricsPageAssetsTest, TheScriptAndStyleSheetAreTheBlogsFiles) {
  const http::metrics::PageAssets assets = MetricsPageAssets("7");
  EXPECT_EQ(assets.script, "/js/metrics.js?v=7");
  EXPECT_EQ(assets.style, "/css/metrics.css?v=7");
  EXPECT_NE(ReadWebFile("css/metrics.css").find("canvas"), std::string::npos);
  const std::string script = ReadWebFile("js/metrics.js");
  ASSERT_FALSE(script.empty());
  EXPECT_NE(script.find("fetch(window.location.origin + window.location.pathname"),
            std::string::npos);
  EXPECT_NE(script.find("\"Accept\": \"application/json\""), std::string::npos);
  EXPECT_NE(script.find("REFRESH_MS = 2800"), std::string::npos);
  EXPECT_NE(script.find("MAX_POINTS = 50"), std::string::npos);
  EXPECT_EQ(script.find("setInterval"), std::string::npos);
  // Every text it shows comes from the page.
  for (const char* text : {"process", "hostUsed", "hostTotal", "metricsRequest", "updatedAt",
                           "loadAverage", "failed", "milliseconds", "byteUnits", "locale"}) {
    EXPECT_NE(script.find(std::string("texts.") + text), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace server
