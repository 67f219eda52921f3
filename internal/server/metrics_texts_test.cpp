// The admin area's metrics page speaks the blog's language throughout.
#include "internal/server/metrics_texts.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace server
