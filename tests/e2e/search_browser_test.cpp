// The search form and results page as a reader meets them in headless Chromium, at a desktop
// and a phone width: the header's form is labelled and reached with the keyboard, Enter
// searches, the results link their articles with the query's words marked. Screenshots of
// both widths are left in the build tree (search-*.png) to be looked at.
// Skipped when chromedriver or Chromium is missing (WITH_BROWSER=1 scripts/deps).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "tests/support/app_process.hpp"
#include "tests/support/database.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/webdriver.hpp"

namespace {

using testsupport::WebDriver;

constexpr char kSeed[] = R"sql(
INSERT INTO tag (id, tag, url) VALUES (1, 'Производительность', 'perf');
INSERT INTO article (id, url, publish_time, title, text, preview_text, is_active) VALUES
  (1, 'cache', '2022-01-10 10:00:00', 'Кэширование страниц в памяти процесса',
   '<p>Когда страница собрана, её данные можно держать в памяти. Кэш страниц отвечает на
    повторный запрос без базы данных, и кэширование окупается уже на втором читателе.</p>',
   'Как держать готовые страницы в памяти', 1),
  (2, 'cache-invalidation', '2022-02-11 10:00:00', 'Когда сбрасывать кэш',
   '<p>Сбросить кэш после правки просто; трудно не отдать устаревшую страницу тому, кто
    попросил её во время сборки.</p>', NULL, 1),
  (3, 'sorting', '2022-03-12 10:00:00', 'Сортировка слиянием', '<p>Разделяй и властвуй.</p>',
   NULL, 1);
INSERT INTO article_tag (article_id, tag_id) VALUES (1, 1);
)sql";

// The key WebDriver sends for Tab and Enter.
constexpr char kTab[] = "\xEE\x80\x84";    // U+E004
constexpr char kEnter[] = "\xEE\x80\x87";  // U+E007

class SearchBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!WebDriver::Installed()) GTEST_SKIP() << "no chromedriver or Chromium";
    if (!testsupport::DatabaseAvailable()) GTEST_SKIP() << "no test database";
    db_ = std::make_unique<testsupport::TestDatabase>("search_browser");
    db_->Exec(kSeed);
    app_ = std::make_unique<testsupport::RunningApp>(testsupport::DatabaseSettings(*db_));
    site_ = "http://127.0.0.1:" + std::to_string(app_->Port());
    ASSERT_TRUE(app_->WaitSearchIndex());
  }

  // Where the screenshots go: the build tree of this test binary.
  static std::string ShotPath(const std::string& name) {
    return std::string("search-") + name + ".png";
  }

  std::unique_ptr<testsupport::TestDatabase> db_;
  std::unique_ptr<testsupport::RunningApp> app_;
  std::string site_;
};

TEST_F(SearchBrowserTest, TheHeaderFormSearchesAndTheResultsLinkTheirArticles) {
  for (const int width : {1280, 390}) {
    SCOPED_TRACE(width);
    std::string why;
    auto browser = WebDriver::Start(why, width, width > 600 ? 900 : 844);
    ASSERT_TRUE(browser) << why;
    ASSERT_TRUE(browser->Navigate(site_ + "/")) << browser->LastError();

    // Labelled, and the next stop of the keyboard after the logo.
    EXPECT_EQ(
        browser->Execute("return document.querySelector('label[for=site-search-q]').textContent;"),
        "\"Поиск по статьям\"");
    auto skip = browser->Find("a.skip-link");
    ASSERT_TRUE(skip);
    ASSERT_TRUE(browser->Type(*skip, kTab));
    auto brand = browser->Find("a.brand");
    ASSERT_TRUE(brand);
    ASSERT_TRUE(browser->Type(*brand, kTab));
    EXPECT_EQ(browser->Execute("return document.activeElement.id;"), "\"site-search-q\"");

    auto field = browser->Find("#site-search-q");
    ASSERT_TRUE(field);
    ASSERT_TRUE(browser->Type(*field, std::string("кэширования") + kEnter));
    ASSERT_TRUE(browser->WaitURL(
        "/search?q=%D0%BA%D1%8D%D1%88%D0%B8%D1%80%D0%BE%D0%B2%D0%B0%D0%BD%D0%B8%D1%8F"))
        << browser->CurrentURL();
    auto first = browser->Find(".search-result__title a");
    ASSERT_TRUE(first);
    EXPECT_EQ(browser->Text(*first), "Кэширование страниц в памяти процесса");
    EXPECT_EQ(browser->Execute("return document.querySelectorAll('.search-result').length;"), "1");
    EXPECT_EQ(browser->Execute("return document.querySelector('.search-result mark').textContent;"),
              "\"кэширование\"");
    EXPECT_EQ(browser->Execute("return document.getElementById('search-q').value;"),
              "\"кэширования\"");
    // Nothing sticks out sideways on a phone.
    EXPECT_EQ(browser->Execute("return document.documentElement.scrollWidth <= window.innerWidth;"),
              "true");
    EXPECT_TRUE(browser->SaveScreenshot(ShotPath("results-" + std::to_string(width)), true))
        << browser->LastError();

    // A prefix as typed so far: both articles on the cache.
    ASSERT_TRUE(browser->Navigate(site_ + "/search?q=%D0%BA%D1%8D%D1%88"));
    EXPECT_EQ(browser->Execute("return document.querySelectorAll('.search-result').length;"), "2");
    ASSERT_TRUE(browser->Navigate(site_ + "/search?q=%D0%BD%D0%B5%D1%82%D1%83"));
    auto empty = browser->Find(".search__empty");
    ASSERT_TRUE(empty);
    EXPECT_EQ(browser->Text(*empty), "Ничего не найдено");
    EXPECT_TRUE(browser->SaveScreenshot(ShotPath("nothing-" + std::to_string(width)), true));

    // A result's link leads to its article.
    ASSERT_TRUE(browser->Navigate(
        site_ + "/search?q=%D1%81%D0%BE%D1%80%D1%82%D0%B8%D1%80%D0%BE%D0%B2%D0%BA%D0%B0"));
    auto link = browser->Find(".search-result__title a");
    ASSERT_TRUE(link);
    ASSERT_TRUE(browser->Click(*link));
    EXPECT_TRUE(browser->WaitURL("/article/sorting")) << browser->CurrentURL();
  }
}

}  // namespace
