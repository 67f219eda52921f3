// The reader pages over hand-written repositories: call order, failure exits,
// not-found rules, cache keys and the view data they store.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "internal/server/engine.hpp"
#include "internal/services/env/env.hpp"
#include "internal/services/handler/article.hpp"
#include "internal/services/handler/main_page.hpp"
#include "internal/services/handler/tag.hpp"
#include "lib/http/testing.hpp"
#include "lib/view/engine.hpp"
#include "tests/support/handler/reader_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace handler::testing;  // the shared fakes and sample records
using models::Article;
using models::ArticlePreview;
using models::NullString;
using models::Tag;

// Minimal page templates that print what the assertions need; the real markup
// has its own test below.
void WriteFile(const fs::path& path, std::string_view text) {
  // Creating the parent first lets a path name a directory that does not exist yet. The unnamed
  // stream closes at the end of its statement, so the text is on disk before a later Load reads
  // it; binary mode keeps line ends as given.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The process id keeps test programs that run side by side out of each other's directories.
// Leftovers under the same name are deleted first, so a second call with the same name in one
// process empties the first caller's directory; give each use its own name.
fs::path FreshDir(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// The templates are compiled once for the suite, while the tests steer the inherited fakes: they
// set an answer in `articles` or `tags`, run a handler, then compare the body, the call log and
// what `cache` holds.
class PublicPages : public ReaderFixture {
 protected:
  // This runs once before the suite's first test, which is why its results live in static members.
  // The template files have to be written before Load, because the engine reads them from the
  // directory.
  static void SetUpTestSuite() {
    dir_ = new fs::path(FreshDir("public-pages-templates"));
    // The layout puts the head title and the page body between brackets, so one string comparison
    // covers both: a main page without articles gives "[", the title, "|Список статей:" and "]".
    WriteFile(*dir_ / "_layout.html", "[{{ headTitle }}|{{ embed() }}]");
    // The main page and the tag page share this text. It prints ID and formatted date per article,
    // so a body such as "2 5 марта 2021;1 31 декабря 2019;" shows the order and the date
    // conversion at once.
    const char* list =
        "{{ pageTitle }}:{% for a in articles %}{{ a.ID }} {{ a.PublishTime }};{% endfor %}";
    WriteFile(*dir_ / "index.html", list);
    WriteFile(*dir_ / "tag.html", list);
    // Colons separate the title, the sidebar article IDs and the sidebar tag names. With three
    // previews and two tags the body reads "Каналы в Go:100,99,98,:Go,PHP,"; an empty part leaves
    // its colon in place.
    WriteFile(*dir_ / "article.html",
              "{{ article.Title }}:{% for a in sidebarArticles %}{{ a.ID }},{% endfor %}"
              ":{% for t in sidebarTags %}{{ t.Tag }},{% endfor %}");
    engine_ = new view::Engine(dir_->string(), ".html");
    ASSERT_TRUE(engine_->Load().has_value());
  }
  // The directory has to be removed before the path object that names it is deleted.
  static void TearDownTestSuite() {
    delete engine_;
    engine_ = nullptr;
    fs::remove_all(*dir_);
    delete dir_;
  }

  // Holds what a test still needs after the exchange is gone. The default for `deferred` lets a
  // placeholder be built from an error and an empty body alone.
  struct Outcome {
    error::Result<void> result;
    std::string body;
    bool deferred = false;  // the handler called ctx.Defer()
  };

  // Runs `handler` once for a request that may block, with route parameter
  // `name` = `value` when `name` is given.
  Outcome Run(const http::Handler& handler, std::string_view target, const char* name = nullptr,
              std::string value = {}, bool mayBlock = true) {
    // A new exchange per call means that two runs can influence each other only through the fakes,
    // the cache and the handler itself.
    http::testing::FakeExchange exchange(http::Method::Get, target);
    // The parameter goes in exactly as the test wrote it, still percent-encoded, so decoding is
    // left to the handler under test.
    if (name) exchange.SetParam(name, std::move(value));
    exchange.SetViews(*engine_);
    exchange.SetMayBlock(mayBlock);
    auto result = handler(exchange.Context());
    // The body is copied into a string because the exchange ends with this function.
    return {std::move(result), std::string(exchange.Body()), exchange.Deferred()};
  }

  static inline fs::path* dir_ = nullptr;
  static inline view::Engine* engine_ = nullptr;
};

// Follows one handler through a miss, a hit and a miss after a flush. The log length tells them
// apart: it grows to 1, stays there for the hit and reaches 2 after the flush.
TEST_F(PublicPages, MainPageBuildsOnceThenServesTheCachedViewData) {
  // The stored "05" has to be shown as "5", and one second before midnight on 31 December must
  // stay in 2019. ID 2 comes before ID 1, so the page has to keep the order the repository gave.
  articles->allPreview =
      std::vector{Preview(2, "2021-03-05 09:04:05"), Preview(1, "2019-12-31 23:59:59")};
  auto handler = handler::MainPageHandler(Services());

  auto first = Run(handler, "/");
  ASSERT_TRUE(first.result.has_value()) << first.result.error().Message();
  EXPECT_EQ(first.body,
            std::string("[") + kHeadTitle + "|Список статей:2 5 марта 2021;1 31 декабря 2019;]");
  EXPECT_EQ(log, CallLog{"Article.GetAllPreview"});

  auto stored = cache->Get("all-preview-articles");
  ASSERT_TRUE(stored.has_value());
  const auto& data = *stored;
  // Counting the entries makes the test fail when a key is added or dropped, even if no line below
  // reads that key.
  EXPECT_EQ(data->size(), 10u);
  EXPECT_EQ(TextAt(data, "headTitle"), kHeadTitle);
  EXPECT_EQ(TextAt(data, "headDescription"), "список статей");
  EXPECT_EQ(TextAt(data, "headKeywords"),
            "Тривельон, программист, PHP, Go, Golang, программирование, статьи, блог");
  EXPECT_EQ(TextAt(data, "pageTitle"), "Список статей");
  EXPECT_EQ(IDsAt(data, "articles"), (std::vector<std::int64_t>{2, 1}));
  // The five values are title, address, page type, description and image. The main page passes an
  // empty title and an empty image.
  ExpectHead(data, {"", "https://blog.example/", "website", "список статей", ""});

  // A hit asks no repository, even one that would fail now, and renders the same bytes.
  articles->allPreview = error::Fail("connection refused");
  auto second = Run(handler, "/");
  ASSERT_TRUE(second.result.has_value());
  EXPECT_EQ(second.body, first.body);
  EXPECT_EQ(log.size(), 1u);
  // Comparing pointers instead of contents shows that the hit left the stored object in place and
  // did not replace it with an equal one.
  EXPECT_EQ(cache->Get("all-preview-articles")->get(), data.get());

  // After a flush the next request builds again.
  cache->FlushAll();
  // The failure was set before the hit above but becomes visible only now, since this is the first
  // request after it that has to read. The failed read is logged too, hence two entries.
  auto third = Run(handler, "/");
  ASSERT_FALSE(third.result.has_value());
  EXPECT_EQ(third.result.error().Message(), "connection refused");
  EXPECT_EQ(log.size(), 2u);
}

// No answer is set, so the fake replies with its default, an empty list. The template loop then
// prints nothing, but the `articles` key must still exist and hold a list.
TEST_F(PublicPages, MainPageWithoutArticlesHasAnEmptyList) {
  auto result = Run(handler::MainPageHandler(Services()), "/");
  ASSERT_TRUE(result.result.has_value());
  EXPECT_EQ(result.body, std::string("[") + kHeadTitle + "|Список статей:]");
  EXPECT_TRUE(cache->Get("all-preview-articles").value()->at("articles").AsList()->empty());
}

// Both cases fail at different points, one in the read and one while dates are converted, and both
// must leave the body empty and the page key unused.
TEST_F(PublicPages, MainPageFailuresAreReturnedUnchangedAndNotCached) {
  struct Case {
    const char* name;
    Answer<std::vector<ArticlePreview>> previews;
    std::string message;
  };
  std::vector<Case> cases;
  cases.push_back({"repository", error::Fail("Error 1146: Table 'blog.article' doesn't exist"),
                   "Error 1146: Table 'blog.article' doesn't exist"});
  cases.push_back({"fifth date unreadable",
                   [] {
                     // The bad entry is the fifth of six, so the test passes only if the main page
                     // converts dates beyond the first few. "2021-02-30" has the right form but
                     // names a day February lacks, hence "day out of range" and not the message
                     // about the form.
                     auto list = Previews(6);
                     list[4].PublishTime = "2021-02-30 10:00:00";
                     return list;
                   }(),
                   "parsing time \"2021-02-30 10:00:00\": day out of range"});
  // There is no flush between the cases. The order allows that: the first case fails in the read
  // itself, so it leaves no preview list that the second could pick up.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    articles->allPreview = c.previews;
    auto outcome = Run(handler::MainPageHandler(Services()), "/");
    ASSERT_FALSE(outcome.result.has_value());
    EXPECT_EQ(outcome.result.error().Message(), c.message);
    // The error has to stay a plain one; the handler must not turn it into an HTTP status.
    EXPECT_FALSE(outcome.result.error().IsHttp());
    EXPECT_EQ(outcome.body, "");
    EXPECT_FALSE(cache->Get("all-preview-articles").has_value());
  }
}

// On a network thread a miss hands the request to the blocking pool before
// touching the database; a hit is served right there.
TEST_F(PublicPages, AMissDefersWhenTheRequestMayNotBlock) {
  articles->allPreview = Previews(1);
  auto handler = handler::MainPageHandler(Services());

  // With blocking forbidden and nothing cached, the handler may only ask to be deferred. The empty
  // log shows that it did so before any repository call.
  auto deferred = Run(handler, "/", nullptr, {}, /*mayBlock=*/false);
  EXPECT_TRUE(deferred.deferred);
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(cache->Get("all-preview-articles").has_value());

  // This run may block, so it builds and stores the page. The next one may not block, yet it is
  // answered without deferring, and the log keeps the single read made here.
  ASSERT_TRUE(Run(handler, "/").result.has_value());
  auto hit = Run(handler, "/", nullptr, {}, /*mayBlock=*/false);
  ASSERT_TRUE(hit.result.has_value());
  EXPECT_FALSE(hit.deferred);
  EXPECT_EQ(log.size(), 1u);
}

// An administration change that lands while a page is being built (its
// FlushAll runs after the build read the database) must not leave the
// pre-change page in the cache. The request still shows its own build.
TEST_F(PublicPages, ABuildOverlappingAFlushIsRenderedButNotStored) {
  // Previews(2) yields the IDs 100 and 99, dated 15 and 14 March 2021, which is what the body
  // check below looks for.
  articles->allPreview = Previews(2);
  // The hook runs inside the fake's read, so the flush falls between the start of the build and
  // the moment its page would be stored.
  articles->duringAllPreview = [this] { cache->FlushAll(); };
  auto handler = handler::MainPageHandler(Services());

  auto overlapped = Run(handler, "/");
  ASSERT_TRUE(overlapped.result.has_value());
  EXPECT_NE(overlapped.body.find("Список статей:100 15 марта 2021;99 14 марта 2021;"),
            std::string::npos);
  EXPECT_FALSE(cache->Get("all-preview-articles").has_value());

  // With the hook still set, the second build would flush the cache under itself again and nothing
  // would be stored. The two log entries at the end show that the list read before the flush was
  // not reused either.
  articles->duringAllPreview = nullptr;
  ASSERT_TRUE(Run(handler, "/").result.has_value());
  EXPECT_TRUE(cache->Get("all-preview-articles").has_value());
  EXPECT_EQ(log.size(), 2u);
}

// The tag is looked up by its address and the previews by the ID found there, so the second call
// in the log carries 4 and not "go".
TEST_F(PublicPages, TagPageViewDataAndCacheKey) {
  tags->byURL = Tag{.ID = 4, .Tag = "Go", .URL = "go"};
  articles->byTag = std::vector{Preview(9, "2020-02-29 10:00:00")};
  auto handler = handler::TagHandler(Services());

  auto outcome = Run(handler, "/tag/go", "tag", "go");
  ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().Message();
  // This small template prints the page title escaped, so the "<br>" in the view data appears as
  // "&lt;br&gt;". The date is a leap day, valid in 2020.
  EXPECT_EQ(outcome.body, std::string("[") + kHeadTitle + "|Тег&lt;br&gt;Go:9 29 февраля 2020;]");
  EXPECT_EQ(log, (CallLog{"Tag.GetByURL(go)", "Article.GetPreviewByTagID(4)"}));

  // The key is the word "tag" followed directly by the decoded address, with no separator.
  auto data = cache->Get("taggo");
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ((*data)->size(), 10u);
  EXPECT_EQ(TextAt(*data, "headTitle"), kHeadTitle);
  EXPECT_EQ(TextAt(*data, "headDescription"), "статьи с тегом Go");
  EXPECT_EQ(TextAt(*data, "headKeywords"), "программирование, статьи, блог, Go");
  EXPECT_EQ(TextAt(*data, "pageTitle"), "Тег<br>Go");
  EXPECT_EQ(IDsAt(*data, "articles"), std::vector<std::int64_t>{9});
  // The title handed to the head separates the words with a space where the visible page title has
  // a line break tag.
  ExpectHead(*data, {"Тег Go", "https://blog.example/tag/go", "website", "статьи с тегом Go", ""});

  // The second request adds no log entry: a hit skips the tag lookup as well as the preview read.
  ASSERT_TRUE(Run(handler, "/tag/go", "tag", "go").result.has_value());
  EXPECT_EQ(log.size(), 2u);
}

// The lookup and the cache key both use the decoded address, so "Algo%20rithms" is asked for and
// stored as "Algo rithms". Nothing may be stored under the encoded spelling, or one page could sit
// in the cache twice.
TEST_F(PublicPages, TagParameterIsPercentDecodedWithItsCaseKept) {
  tags->byURL = Tag{.ID = 5, .Tag = "Алгоритмы", .URL = "Algo rithms"};
  auto outcome = Run(handler::TagHandler(Services()), "/tag/Algo%20rithms", "tag", "Algo%20rithms");
  ASSERT_TRUE(outcome.result.has_value());
  EXPECT_EQ(log[0], "Tag.GetByURL(Algo rithms)");
  EXPECT_TRUE(cache->Get("tagAlgo rithms").has_value());
  EXPECT_FALSE(cache->Get("tagAlgo%20rithms").has_value());
  // A tag that no active article carries still gets its page.
  EXPECT_TRUE(cache->Get("tagAlgo rithms").value()->at("articles").AsList()->empty());

  // No stored address decodes to anything but UTF-8: not found, and nothing is asked.
  log.clear();
  // "%D0" decodes to the first byte of a two-byte character with the second one absent, "50%" ends
  // where two hex digits are due, and "%zz" has letters that are not hex digits.
  for (const char* raw : {"%D0", "50%", "%zz"}) {
    auto refused = Run(handler::TagHandler(Services()), std::string("/tag/") + raw, "tag", raw);
    ASSERT_FALSE(refused.result.has_value()) << raw;
    EXPECT_EQ(refused.result.error().Status(), 404) << raw;
  }
  EXPECT_TRUE(log.empty());
}

// Only the missing row becomes a 404; the other errors keep their own text and status 0. The call
// list of each case shows how far the handler got before it stopped.
TEST_F(PublicPages, TagPageFailures) {
  struct Case {
    const char* name;
    Answer<Tag> tag;
    Answer<std::vector<ArticlePreview>> previews;
    int status;  // 0: not an HTTP error
    std::string message;
    CallLog calls;
  };
  // The two cases that fail on the tag still get a usable preview answer, so a handler that
  // wrongly went on would add a second call to the log. In the last case the first preview is
  // valid and the second is not, so one bad date fails the whole page.
  const Case cases[] = {
      {"no such tag",
       error::Fail(error::Error::NoRows()),
       Previews(1),
       404,
       "Not Found",
       {"Tag.GetByURL(rust)"}},
      {"tag read fails",
       error::Fail("driver: bad connection"),
       Previews(1),
       0,
       "driver: bad connection",
       {"Tag.GetByURL(rust)"}},
      {"preview read fails",
       Tag{.ID = 3, .Tag = "Rust", .URL = "rust"},
       error::Fail("timeout"),
       0,
       "timeout",
       {"Tag.GetByURL(rust)", "Article.GetPreviewByTagID(3)"}},
      {"bad date",
       Tag{.ID = 3, .Tag = "Rust", .URL = "rust"},
       std::vector{Preview(1, "2021-03-05 10:00:00"), Preview(2, "05.03.2021")},
       0,
       "parsing time \"05.03.2021\": not in the form YYYY-MM-DD HH:MM:SS",
       {"Tag.GetByURL(rust)", "Article.GetPreviewByTagID(3)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    tags->byURL = c.tag;
    articles->byTag = c.previews;
    auto outcome = Run(handler::TagHandler(Services()), "/tag/rust", "tag", "rust");
    ASSERT_FALSE(outcome.result.has_value());
    EXPECT_EQ(outcome.result.error().Status(), c.status);
    EXPECT_EQ(outcome.result.error().Message(), c.message);
    EXPECT_EQ(log, c.calls);
    EXPECT_FALSE(cache->Get("tagrust").has_value());
  }
}

// Covers a cold article page in full: the article is read first, then the used tags, then the
// previews, and a repeat request adds nothing to these three calls.
TEST_F(PublicPages, ArticlePageViewDataAndCacheKey) {
  articles->byURL = ActiveArticle();
  tags->allUsed =
      std::vector{Tag{.ID = 2, .Tag = "Go", .URL = "go"}, Tag{.ID = 1, .Tag = "PHP", .URL = "php"}};
  auto previews = Previews(10);
  previews[4].PublishTime = "not a date";  // beyond the sidebar: must not matter
  articles->allPreview = previews;
  auto handler = handler::ArticleHandler(Services());

  auto outcome = Run(handler, "/article/go-channels", "article", "go-channels");
  ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().Message();
  EXPECT_EQ(outcome.body, std::string("[") + kHeadTitle + "|Каналы в Go:100,99,98,:Go,PHP,]");
  EXPECT_EQ(log,
            (CallLog{"Article.GetByURL(go-channels)", "Tag.GetAllUsed", "Article.GetAllPreview"}));

  // Built like the tag key: the word "article" with the address directly behind it.
  auto data = cache->Get("articlego-channels");
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ((*data)->size(), 12u);
  EXPECT_EQ(TextAt(*data, "headTitle"), kHeadTitle);
  EXPECT_EQ(TextAt(*data, "headDescription"), "Про каналы");
  EXPECT_EQ(TextAt(*data, "headKeywords"), "go, каналы");
  EXPECT_EQ(TextAt(*data, "pageTitle"), "Статья<br>Каналы в Go");
  const auto& article = *(*data)->at("article").AsMap();
  EXPECT_EQ(*article.at("ID").AsInt(), 7);
  EXPECT_EQ(*article.at("PublishTime").AsString(), "5 марта 2021");
  EXPECT_EQ(*article.at("Text").AsString(), "<p>Текст</p>");
  EXPECT_EQ(*article.at("Image").AsString(), "/img/go.svg");
  EXPECT_EQ(IDsAt(*data, "sidebarArticles"), (std::vector<std::int64_t>{100, 99, 98}));
  EXPECT_EQ(IDsAt(*data, "sidebarTags"), (std::vector<std::int64_t>{2, 1}));
  ExpectHead(*data, {"Каналы в Go", "https://blog.example/article/go-channels", "article",
                     "Про каналы", "https://blog.example/img/go.svg"});

  ASSERT_TRUE(Run(handler, "/article/go-channels", "article", "go-channels").result.has_value());
  EXPECT_EQ(log.size(), 3u);
}

// Two previews are fewer than the sidebar has room for, so both are taken and nothing is padded.
// Null description and keywords have to become empty strings in the view data.
TEST_F(PublicPages, ArticleSidebarTakesAtMostThreeAndNullMetaIsEmpty) {
  auto article = ActiveArticle();
  article.MetaDescription = {};
  article.MetaKeywords = {};
  articles->byURL = article;
  articles->allPreview = Previews(2);
  ASSERT_TRUE(
      Run(handler::ArticleHandler(Services()), "/article/go-channels", "article", "go-channels")
          .result.has_value());
  auto data = *cache->Get("articlego-channels");
  EXPECT_EQ(IDsAt(data, "sidebarArticles"), (std::vector<std::int64_t>{100, 99}));
  EXPECT_EQ(TextAt(data, "headDescription"), "");
  EXPECT_EQ(TextAt(data, "headKeywords"), "");
  EXPECT_TRUE(data->at("sidebarTags").AsList()->empty());
  EXPECT_EQ(TextAt(data, "ogDescription"), "Коротко") << "link previews fall back to the teaser";
}

// Each case gives answers that let the later steps succeed unless the case is about them, so the
// expected calls show exactly where the handler stopped.
TEST_F(PublicPages, ArticlePageFailuresStopAtTheFirstStep) {
  auto inactive = ActiveArticle();
  // An inactive article must look just like a missing one to the reader: same status, same text,
  // and no read of tags or previews.
  inactive.IsActive = false;
  auto badDate = ActiveArticle();
  // Month and day lack their leading zeros, so the form check rejects the value. The article's own
  // date is converted before the sidebar is read, which is why this case expects one call.
  badDate.PublishTime = "2021-3-5 10:00:00";
  auto sidebarBadDate = Previews(3);
  // Index 2 is the third and last entry the sidebar shows, so its date is converted and fails. The
  // same kind of error at index 4 goes unnoticed in the view data test above.
  sidebarBadDate[2].PublishTime = "";

  struct Case {
    const char* name;
    Answer<Article> article;
    Answer<std::vector<Tag>> used;
    Answer<std::vector<ArticlePreview>> previews;
    int status;
    std::string message;
    CallLog calls;
  };
  const std::string get = "Article.GetByURL(go-channels)";
  const Case cases[] = {
      {"missing", error::Fail(error::Error::NoRows()), {}, Previews(3), 404, "Not Found", {get}},
      {"inactive", inactive, {}, Previews(3), 404, "Not Found", {get}},
      {"article read fails",
       error::Fail("read tcp: i/o timeout"),
       {},
       Previews(3),
       0,
       "read tcp: i/o timeout",
       {get}},
      {"article date unreadable",
       badDate,
       {},
       Previews(3),
       0,
       "parsing time \"2021-3-5 10:00:00\": not in the form YYYY-MM-DD HH:MM:SS",
       {get}},
      {"tags fail",
       ActiveArticle(),
       error::Fail("tags down"),
       Previews(3),
       0,
       "tags down",
       {get, "Tag.GetAllUsed"}},
      {"previews fail",
       ActiveArticle(),
       {},
       error::Fail("previews down"),
       0,
       "previews down",
       {get, "Tag.GetAllUsed", "Article.GetAllPreview"}},
      {"sidebar date unreadable",
       ActiveArticle(),
       {},
       sidebarBadDate,
       0,
       "parsing time \"\": not in the form YYYY-MM-DD HH:MM:SS",
       {get, "Tag.GetAllUsed", "Article.GetAllPreview"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cache->FlushAll();  // a list read by the previous case would be shared, not read again
    log.clear();
    articles->byURL = c.article;
    tags->allUsed = c.used;
    articles->allPreview = c.previews;
    auto outcome =
        Run(handler::ArticleHandler(Services()), "/article/go-channels", "article", "go-channels");
    ASSERT_FALSE(outcome.result.has_value());
    EXPECT_EQ(outcome.result.error().Status(), c.status);
    // Status 0 in the table stands for a plain error, so the HTTP flag has to be set exactly when
    // the expected status is not 0.
    EXPECT_EQ(outcome.result.error().IsHttp(), c.status != 0);
    EXPECT_EQ(outcome.result.error().Message(), c.message);
    EXPECT_EQ(log, c.calls);
    EXPECT_FALSE(cache->Get("articlego-channels").has_value());
  }
}

// After the first article page of a generation, a cold article page reads only
// its article: the sidebar lists are shared, also with the main page, until
// the next flush.
TEST_F(PublicPages, ColdPagesShareTheListsOfTheirGeneration) {
  // Makes a copy of the sample article under another address. The answer is replaced before each
  // request so that the article and the requested address agree.
  auto stored = [](std::string address) {
    auto article = ActiveArticle();
    article.URL = std::move(address);
    return article;
  };
  articles->byURL = stored("a");
  tags->allUsed = std::vector{Tag{.ID = 2, .Tag = "Go", .URL = "go"}};
  articles->allPreview = Previews(4);
  auto article = handler::ArticleHandler(Services());
  auto first = Run(article, "/article/a", "article", "a");
  ASSERT_TRUE(first.result.has_value());
  articles->byURL = stored("b");
  ASSERT_TRUE(Run(article, "/article/b", "article", "b").result.has_value());
  // The main page adds no entry to the log: its list comes from the read made for article "a",
  // although it runs through a different handler.
  ASSERT_TRUE(Run(handler::MainPageHandler(Services()), "/").result.has_value());
  EXPECT_EQ(log, (CallLog{"Article.GetByURL(a)", "Tag.GetAllUsed", "Article.GetAllPreview",
                          "Article.GetByURL(b)"}));

  // A change empties the lists with the pages: the next page shows the new ones.
  tags->allUsed = std::vector{Tag{.ID = 3, .Tag = "SQL", .URL = "sql"}};
  articles->allPreview = Previews(1);
  cache->FlushAll();
  log.clear();
  // Address "a" is requested again on purpose. Its page was cached before the flush, so an entry
  // that survived would show the old tag and the three old previews.
  articles->byURL = stored("a");
  auto after = Run(article, "/article/a", "article", "a");
  ASSERT_TRUE(after.result.has_value());
  EXPECT_EQ(after.body, std::string("[") + kHeadTitle + "|Каналы в Go:100,:SQL,]");
  EXPECT_EQ(log, (CallLog{"Article.GetByURL(a)", "Tag.GetAllUsed", "Article.GetAllPreview"}));
}

// Requests that miss one page together wait for one build and render the
// same bytes; a failing build answers all of them and caches nothing.
TEST_F(PublicPages, ConcurrentMissesOfOnePageShareOneBuild) {
  constexpr int kThreads = 12;
  articles->byURL = ActiveArticle();
  articles->allPreview = Previews(3);
  // The one build holds back until every other request waits for it.
  articles->duringByURL = [this] {
    // The deadline keeps the test from hanging. If the other requests did not wait, the count
    // would stay below eleven; the loop then ends after 20 seconds and the log check fails
    // instead.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (cache->Waiting() < kThreads - 1 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
  };
  auto handler = handler::ArticleHandler(Services());
  auto stampede = [&] {
    // The vector has its full size before any thread starts, and each thread writes only to its
    // own slot, so no lock is needed. The "not run" error makes a slot that was not filled show up
    // as a failure.
    std::vector<Outcome> outcomes(kThreads, Outcome{error::Fail("not run"), {}});
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back(
          [&, t] { outcomes[t] = Run(handler, "/article/go-channels", "article", "go-channels"); });
    // All threads are joined before the outcomes are read or the local variables they refer to go
    // away.
    for (auto& thread : threads) thread.join();
    return outcomes;
  };

  const auto built = stampede();
  EXPECT_EQ(log,
            (CallLog{"Article.GetByURL(go-channels)", "Tag.GetAllUsed", "Article.GetAllPreview"}));
  ASSERT_TRUE(built[0].result.has_value()) << built[0].result.error().Message();
  EXPECT_EQ(built[0].body, std::string("[") + kHeadTitle + "|Каналы в Go:100,99,98,:]");
  for (const auto& outcome : built) {
    EXPECT_TRUE(outcome.result.has_value());
    EXPECT_EQ(outcome.body, built[0].body);
  }

  // Without this flush the second round would find the page in the cache and never reach the
  // failing read.
  cache->FlushAll();
  log.clear();
  articles->byURL = error::Fail("read tcp: i/o timeout");
  for (const auto& outcome : stampede()) {
    ASSERT_FALSE(outcome.result.has_value());
    EXPECT_EQ(outcome.result.error().Message(), "read tcp: i/o timeout");
  }
  // One entry for twelve failed requests: the waiting ones take over the error and do not try the
  // read again, and the build stops before tags and previews.
  EXPECT_EQ(log, CallLog{"Article.GetByURL(go-channels)"});
  EXPECT_FALSE(cache->Get("articlego-channels").has_value());
}

// The cache keeps rendered pages: a failing render leaves nothing to keep.
TEST_F(PublicPages, ARenderFailureStoresNothing) {
  // Loading an empty directory succeeds, so the view data can be built and the error comes from
  // the render alone. The exchange is set up by hand because Run uses the suite's own engine.
  view::Engine empty(FreshDir("public-pages-empty").string(), ".html");
  ASSERT_TRUE(empty.Load().has_value());
  http::testing::FakeExchange exchange(http::Method::Get, "/");
  exchange.SetViews(empty);
  exchange.SetMayBlock(true);
  auto result = handler::MainPageHandler(Services())(exchange.Context());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().Message(), "render: template index does not exist");
  EXPECT_FALSE(cache->Get("all-preview-articles").has_value());
}

// The reference run fills the cache before the threads start, so the 8 × 200 = 1600 requests that
// follow are hits and the log must still hold one read.
TEST_F(PublicPages, ManyThreadsRenderOneCachedPageIdentically) {
  articles->allPreview = Previews(7);
  auto handler = handler::MainPageHandler(Services());
  auto reference = Run(handler, "/");
  ASSERT_TRUE(reference.result.has_value());

  constexpr int kThreads = 8, kRequests = 200;
  // Each thread counts in its own element, so no atomic is needed, and the counts are read after
  // the joins. Zeros throughout mean that every response matched the reference byte for byte.
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRequests; ++i) {
        http::testing::FakeExchange exchange(http::Method::Get, "/");
        exchange.SetViews(*engine_);
        auto result = handler(exchange.Context());  // a hit: needs no blocking
        if (!result || exchange.Body() != reference.body) ++mismatches[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
  EXPECT_EQ(log.size(), 1u);
}

// Settings as the template functions read them: a static version and the analytics flag.
std::shared_ptr<env::env> MarkupEnv(std::string version, bool ga) {
  return std::make_shared<env::env>(
      env::Settings{.staticVersion = std::move(version), .gaEnabled = ga, .siteURL = kSiteURL});
}

std::string CurrentYear() {
  // The footer check needs the current year in local time. The field tm_year counts from 1900, so
  // 126 becomes "2026".
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  return std::to_string(local.tm_year + 1900);
}

// The real page templates, loaded with the template functions the server
// registers, rendered for demo-like data.
class PublicMarkup : public PublicPages {
 protected:
  // This hides the base class function of the same name, so the small templates are not loaded for
  // this suite and `engine_` stays null. Tests here have to go through Page, because Run would
  // dereference that pointer.
  static void SetUpTestSuite() {
    const char* source = std::getenv("BLOG_SOURCE_DIR");
    // The variable has to name the root of the source tree. The check comes first because a path
    // cannot be built from a null pointer.
    ASSERT_NE(source, nullptr);
    markupDir_ = new fs::path(FreshDir("public-pages-markup"));
    // Only the reader pages: other templates of the tree belong to other areas.
    for (const char* name :
         {"_layout.html", "_previews.html", "index.html", "tag.html", "article.html"}) {
      fs::copy_file(fs::path(source) / "internal/templates" / name, *markupDir_ / name);
    }
    for (bool ga : {false, true}) {
      auto* engine = new view::Engine(markupDir_->string(), ".html");
      // The functions are registered before Load, so they are known when the templates are read.
      // The version "3.1" comes back in the page as "style.css?v=3.1".
      server::registerTemplateFunctions(*engine, MarkupEnv("3.1", ga));
      auto loaded = engine->Load();
      ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
      (ga ? gaEngine_ : plainEngine_) = engine;
    }
  }
  static void TearDownTestSuite() {
    delete plainEngine_;
    delete gaEngine_;
    plainEngine_ = gaEngine_ = nullptr;
    fs::remove_all(*markupDir_);
    delete markupDir_;
  }

  // The counterpart of Run for the real templates. It expects success and the HTML content type,
  // and uses the engine without analytics unless the caller passes another.
  std::string Page(const http::Handler& handler, std::string_view target,
                   const char* name = nullptr, std::string value = {},
                   const view::Engine* engine = nullptr) {
    http::testing::FakeExchange exchange(http::Method::Get, target);
    if (name) exchange.SetParam(name, std::move(value));
    exchange.SetViews(engine ? *engine : *plainEngine_);
    exchange.SetMayBlock(true);
    auto result = handler(exchange.Context());
    // The error text is evaluated only when the check fails, so reading error() here does not
    // touch a successful result.
    EXPECT_TRUE(result.has_value()) << result.error().Message();
    EXPECT_EQ(exchange.Header("Content-Type"), "text/html; charset=utf-8");
    return std::string(exchange.Body());
  }

  // Counts matches that do not overlap, as each search resumes behind the last hit: "aa" occurs
  // twice in "aaaa". The searched text must not be empty, because the position would then stop
  // advancing and the loop would not end.
  static std::size_t Count(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string_view::npos;
         at = text.find(what, at + what.size()))
      ++n;
    return n;
  }

  static inline fs::path* markupDir_ = nullptr;
  static inline view::Engine* plainEngine_ = nullptr;
  static inline view::Engine* gaEngine_ = nullptr;
};

TEST_F(PublicMarkup, ArticleListShowsAGridOfPreviews) {
  // Seven previews fill two rows of three and start a third. One of them gets an image and another
  // loses its text, which explains the two counts of 6 below.
  auto list = Previews(7);
  list[0].Title = "Каналы в Go: буферы & select";
  list[0].Image = NullString::Of("/img/go-channels.svg");
  list[1].PreviewText = {};
  articles->allPreview = list;
  auto html = Page(handler::MainPageHandler(Services()), "/");

  // Searching backwards from position 0 can match only at the very start, so this tests for a
  // prefix; the first 80 characters are printed if it fails.
  EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u) << html.substr(0, 80);
  EXPECT_NE(html.find(std::string("<title>") + kHeadTitle + "</title>"), std::string::npos);
  EXPECT_NE(html.find("<meta name=\"description\" content=\"список статей\">"), std::string::npos);
  EXPECT_NE(html.find("<meta name=\"keywords\" content=\"Тривельон, программист, PHP, Go, Golang, "
                      "программирование, статьи, блог\">"),
            std::string::npos);
  EXPECT_NE(html.find("href=\"/css/style.css?v=3.1\""), std::string::npos);
  EXPECT_EQ(html.find("googletagmanager"), std::string::npos);
  EXPECT_NE(html.find("<h1 class=\"page-title\">Список статей</h1>"), std::string::npos);
  EXPECT_NE(html.find("2015&ndash;" + CurrentYear() + " Пермалунь"), std::string::npos);

  EXPECT_EQ(Count(html, "<article class=\"preview\">"), 7u);
  EXPECT_EQ(Count(html, "<hr class=\"gridsep\">"),
            2u);  // after the 3rd and the 6th, not after the last
  EXPECT_NE(html.find("<a href=\"/article/article-100\">Каналы в Go: буферы &amp; select</a>"),
            std::string::npos);
  EXPECT_NE(html.find("<img src=\"/img/go-channels.svg\""), std::string::npos);
  EXPECT_EQ(Count(html, "preview__placeholder"), 6u);
  EXPECT_EQ(Count(html, "<p class=\"preview__text\">"), 6u);
  EXPECT_NE(html.find("15 марта 2021"), std::string::npos);

  // Exactly three previews close their row only once; none closes the last row.
  cache->FlushAll();
  // Three previews fill one row exactly. The third is also the last, so no separator may appear.
  articles->allPreview = Previews(3);
  EXPECT_EQ(Count(Page(handler::MainPageHandler(Services()), "/"), "gridsep"), 0u);
}

// The previews are left at their default, an empty list. The notice has to replace the grid
// container, not stand beside it, and the line break tag in the heading reaches the page unescaped
// here.
TEST_F(PublicMarkup, AnEmptyTagPageSaysSo) {
  tags->byURL = Tag{.ID = 6, .Tag = "Rust", .URL = "rust"};
  auto html = Page(handler::TagHandler(Services()), "/tag/rust", "tag", "rust");
  EXPECT_NE(html.find("<h1 class=\"page-title\">Тег<br>Rust</h1>"), std::string::npos);
  EXPECT_NE(html.find("<meta name=\"description\" content=\"статьи с тегом Rust\">"),
            std::string::npos);
  EXPECT_NE(html.find("С этим тегом пока нет опубликованных статей."), std::string::npos);
  EXPECT_EQ(html.find("<div class=\"previews\">"), std::string::npos);
}

TEST_F(PublicMarkup, ArticlePageShowsTheTextAndTheSidebar) {
  auto article = ActiveArticle();
  // The text mixes real tags with an entity that is already escaped. Escaping it again would turn
  // "<h2>" into "&lt;h2&gt;" and "&lt;" into "&amp;lt;", so it has to come out exactly as stored.
  article.Text = "<h2>Буфер</h2>\n<pre><code>ch &lt;- v</code></pre>";
  article.MetaDescription = {};
  articles->byURL = article;
  articles->allPreview = Previews(5);
  tags->allUsed = std::vector{Tag{.ID = 1, .Tag = "Go", .URL = "go"},
                              Tag{.ID = 3, .Tag = "Алгоритмы", .URL = "algorithms"}};

  auto html = Page(handler::ArticleHandler(Services()), "/article/go-channels", "article",
                   "go-channels", gaEngine_);
  EXPECT_NE(html.find("<h1 class=\"page-title\">Статья<br>Каналы в Go</h1>"), std::string::npos);
  EXPECT_NE(html.find("<h2>Буфер</h2>\n<pre><code>ch &lt;- v</code></pre>"),
            std::string::npos);  // unescaped
  // The date appears in two forms: "2021-03-05T09:04:05Z" for machines in the attribute and the
  // Russian wording for the reader.
  EXPECT_NE(html.find("<p class=\"post__date\"><time datetime=\"2021-03-05T09:04:05Z\">5 марта "
                      "2021</time></p>"),
            std::string::npos);
  EXPECT_NE(html.find("<img src=\"/img/go.svg\" alt=\"Каналы в Go\">"), std::string::npos);
  EXPECT_EQ(html.find("name=\"description\""), std::string::npos);  // no description stored
  EXPECT_NE(html.find("<meta name=\"keywords\" content=\"go, каналы\">"), std::string::npos);
  EXPECT_NE(html.find("googletagmanager.com/gtag/js"), std::string::npos);

  // Previews(5) yields the IDs 100 down to 96. The sidebar shows three of them, so 98 is the last
  // one linked and 97 must not appear anywhere in the page.
  EXPECT_EQ(Count(html, "<span class=\"widget__date\">"), 3u);
  EXPECT_NE(html.find("<a href=\"/article/article-98\">Статья 98</a>"), std::string::npos);
  EXPECT_EQ(html.find("article-97"), std::string::npos);
  // A tag link takes its target from the stored address and its label from the tag's name.
  EXPECT_NE(html.find("<li><a href=\"/tag/algorithms\">Алгоритмы</a></li>"), std::string::npos);
}

}  // namespace
