// The blog's route table served for real over a socket, with repositories
// that mark every call made where the request may not block: no page, form or
// feed reads the database on a network thread, the cached pages answer
// there once built, and the search index reads only on its own thread and
// on the blocking pool.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "internal/media/library.hpp"
#include "internal/media/media.hpp"
#include "internal/media/vips.hpp"
#include "internal/search/service.hpp"
#include "internal/server/server.hpp"
#include "internal/service_provider/sp.hpp"
#include "internal/services/cache/cache.hpp"
#include "internal/services/env/env.hpp"
#include "internal/services/mailer/mailer.hpp"
#include "lib/http/app.hpp"
#include "lib/text/base64.hpp"
#include "tests/support/handler/repository_fakes.hpp"
#include "tests/support/http_client.hpp"

namespace {

using handler::testing::CallLog;
using models::Article;
using models::ArticlePreview;
using models::Tag;

// Starts the whole application on a local port, sends it one request after another and then judges
// it by what the fake repositories logged. SetUp gives the fakes one shared log and fixed answers,
// builds the registry by hand and passes it to server::Init; Status sends a request as the
// administrator. The final checks depend on every request having finished, so they come after the
// whole table.
constexpr char kForm[] = "application/x-www-form-urlencoded";

// A stored picture, which the article shows.
models::Media Picture() {
  // The hash is computed from the same bytes on each call, so the picture in the fake repository,
  // the address in the article's text and the log entry the test looks for all agree.
  return {.ID = 3,
          .Hash = media::ContentHash("picture"),
          .Name = "p.png",
          .Type = "image/png",
          .Width = 800,
          .Height = 600,
          .Bytes = 1000,
          .CreatedAt = "2024-01-01 00:00:00"};
}

Article Stored() {
  // The text holds a /media/ address built from the picture's hash; without it the article page
  // would have no picture to look up, and the Media.GetByHash check would fail.
  return {.ID = 7,
          .URL = "go",
          .Title = "Go",
          .PublishTime = "2021-03-05 09:04:05",
          .Text = "<p><img src=\"/media/" + Picture().Hash + ".png\" alt=\"\"></p>",
          .PreviewText = {},
          .IsActive = true,
          .Image = models::NullString::Of("/img/go.svg"),
          .MetaKeywords = {},
          .MetaDescription = {},
          .Markdown = {}};
}

class Routes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The application finds its templates and static files from cmd/app.
    const char* source = std::getenv("BLOG_SOURCE_DIR");
    // Checked first because building a std::string from a null pointer is undefined. A fatal
    // failure in SetUp also keeps the test body from running.
    ASSERT_NE(source, nullptr);
    // Changes the working directory of the whole process, and nothing here changes it back.
    ASSERT_EQ(::chdir((std::string(source) + "/cmd/app").c_str()), 0);

    auto articles = std::make_shared<handler::testing::FakeArticles>(log);
    articles->all = std::vector<Article>{Stored()};
    articles->allPreview = std::vector<ArticlePreview>{{.ID = 7,
                                                        .URL = "go",
                                                        .Title = "Go",
                                                        .PublishTime = "2021-03-05 09:04:05",
                                                        .PreviewText = {},
                                                        .Image = {}}};
    articles->byTag = articles->allPreview;
    articles->byID = Stored();
    // One fixed answer for lookups by address: the posted url=t counts as taken when an article is
    // added (200, the form again), while editing article 7 meets only itself (302).
    articles->byURL = Stored();
    articles->added = 8;
    articles->updated = {};
    articles->deleted = {};
    auto tags = std::make_shared<handler::testing::FakeTags>(log, "Tags.");
    const Tag go{.ID = 1, .Tag = "Go", .URL = "go"};
    tags->all = tags->allUsed = tags->linked = std::vector<Tag>{go};
    // The same holds for tags: adding one finds the address taken, editing tag 1 does not.
    tags->byID = tags->byURL = go;
    tags->used = true;
    tags->added = tags->updated = tags->deleted = {};

    auto articlesForSearch = std::make_shared<handler::testing::FakeSearchArticles>(log);
    articlesForSearch->active = {{.ID = 7,
                                  .URL = "go",
                                  .PublishTime = "2021-03-05 09:04:05",
                                  .Title = "Go",
                                  .PreviewText = {},
                                  .Text = "<p>x</p>",
                                  .Tags = "Go"}};
    // Links tag 1 to article 7, so that a change to the tag leads the index to an article to read
    // again.
    articlesForSearch->articlesOfTag[1] = {7};
    // Kept in the fixture as well as in the registry, because the test has to poll Ready() on the
    // very index the app runs.
    search_ = std::make_shared<search::searchService>(articlesForSearch);

    auto pictures = std::make_shared<handler::testing::FakeMedia>(log);
    pictures->all = std::vector<models::Media>{Picture()};
    pictures->byID = pictures->byHash = Picture();
    pictures->uses = std::vector<models::MediaUse>{{.ID = 7, .Title = "Go"}};
    pictures->deleted = {};
    ASSERT_TRUE(media::vips::Start());
    // The process id keeps test processes running at the same time out of each other's directory.
    mediaDir_ = testing::TempDir() + "routes_media_" + std::to_string(::getpid());

    // Both administrator settings must be non-empty, or server::Init leaves out the whole /admin
    // area that most of the table asks for.
    auto settings = std::make_shared<env::env>(
        env::Settings{.adminUser = "admin", .adminPassword = "secret", .siteURL = "https://b.ex"});
    auto database = std::make_shared<handler::testing::FakeDatabase>(log);
    // No purger is given: its pointer stays null and server::Init then registers none. The
    // database must be there, since /readyz exists only with one.
    auto registry = std::make_shared<service_provider::ServiceProvider>(service_provider::Services{
        .env = settings,
        .cache = std::make_shared<services::cache>(),
        .mailer = mailer::Init(*settings),
        .articleRepository = articles,
        .tagRepository = tags,
        .articleTagRepository = std::make_shared<handler::testing::FakeLinks>(log),
        .search = search_,
        .mediaRepository = pictures,
        .mediaLibrary = std::make_shared<media::mediaLibrary>(
            pictures, mediaDir_, std::make_shared<media::Processor>(1, 1)),
        .database = database,
    });
    auto app = server::Init(registry);
    ASSERT_TRUE(app.has_value());
    app_ = std::move(*app);
    // Port 0 lets the system pick a free port; the one it picked comes back in the result.
    auto port = app_->Start("127.0.0.1:0");
    ASSERT_TRUE(port.has_value()) << port.error().Message();
    port_ = *port;
  }

  // Gives the answer's status, or 0 when no answer came, which matches no expected status. The
  // login goes with public pages too. A POST with an empty body still sends a body, as the delete
  // forms need, while other methods send none.
  int Status(std::string_view method, std::string_view target, std::string body = {}) {
    std::vector<std::pair<std::string, std::string>> headers{
        {"Authorization", "Basic " + text::Base64Encode("admin:secret")}};
    // Every POST is labelled a plain form, which is why the upload to /admin/media is expected to
    // be refused with 415.
    if (method == "POST") headers.emplace_back("Content-Type", kForm);
    auto response =
        testsupport::Fetch(port_, method, target, headers,
                           method == "POST" ? std::optional<std::string_view>(body) : std::nullopt);
    return response ? response->status : 0;
  }

  // Returns the marked entries themselves rather than a count, so a failed comparison prints which
  // calls were made on a network thread.
  std::vector<std::string> CallsOnNetworkThreads() const {
    std::vector<std::string> found;
    for (const auto& call : log) {
      if (call.find(handler::testing::kNetworkThreadMark) != std::string::npos)
        found.push_back(call);
    }
    return found;
  }

  // Declared first and so destroyed last: members go in reverse order, and the app and the search
  // index, whose fakes write here, are gone before the log is.
  CallLog log;
  std::string mediaDir_;
  std::shared_ptr<search::searchService> search_;
  std::unique_ptr<http::App> app_;
  unsigned short port_ = 0;
};

TEST_F(Routes, NothingReadsTheDatabaseOnANetworkThread) {
  const std::string article =
      "title=T&url=t&text=x&image=/i.png&publish_time=2024-02-29&tag=1&action=save";
  struct Case {
    const char* method;
    const char* target;
    std::string body;
    int status;
  };
  // The index is built from the stream by its own thread once the app starts.
  for (int i = 0; i < 2000 && !search_->Ready(); ++i) ::usleep(5000);
  // The wait above lasts about 10 seconds at most (2,000 pauses of 5 ms). Going on without an
  // index would only make the later search checks fail for a misleading reason.
  ASSERT_TRUE(search_->Ready());
  // The fakes keep their fixed answers, so a delete removes nothing: article 7 can still be
  // previewed after its delete was posted. The two /readyz rows must stay close together, as the
  // second relies on the first one's answer.
  const std::vector<Case> cases = {
      {"GET", "/", {}, 200},
      {"GET", "/tag/go", {}, 200},
      {"GET", "/article/go", {}, 200},
      {"GET", "/feed.xml", {}, 200},
      {"GET", "/sitemap.xml", {}, 200},
      {"GET", "/admin", {}, 200},
      {"GET", "/admin/article/add", {}, 200},
      {"POST", "/admin/article/add", article, 200},  // the address is taken
      {"GET", "/admin/article/edit/7", {}, 200},
      {"POST", "/admin/article/edit/7", article, 302},
      {"GET", "/admin/article/delete/7", {}, 200},
      {"POST", "/admin/article/delete/7", {}, 302},
      {"GET", "/admin/tag", {}, 200},
      {"GET", "/admin/tag/add", {}, 200},
      {"POST", "/admin/tag/add", "tag=Go&url=go", 200},  // the address is taken
      {"GET", "/admin/tag/edit/1", {}, 200},
      {"POST", "/admin/tag/edit/1", "tag=Go&url=go", 302},
      {"GET", "/admin/tag/delete/1", {}, 200},
      {"POST", "/admin/tag/delete/1", {}, 302},
      {"POST", "/admin/preview", article, 200},
      {"GET", "/admin/article/preview/7", {}, 200},
      {"GET", "/admin/slug?title=x", {}, 200},
      {"GET", "/admin/media", {}, 200},
      {"POST", "/admin/media", "x=1", 415},  // not multipart: the library with the refusal
      {"GET", "/admin/media/delete/3", {}, 200},
      {"POST", "/admin/media/delete/3", {}, 302},
      // The index is in memory: the search page answers on the network thread.
      {"GET", "/search?q=go", {}, 200},
      {"GET", "/opensearch.xml", {}, 200},
      {"GET", "/livez", {}, 200},
      // The first asks the database (on the blocking pool), the second has its answer.
      {"GET", "/readyz", {}, 200},
      {"GET", "/readyz", {}, 200},
      {"GET", "/admin/metrics/prometheus", {}, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    // EXPECT rather than ASSERT, so one wrong status does not hide the rest of the table; the
    // trace above names the request that failed.
    EXPECT_EQ(Status(c.method, c.target, c.body), c.status);
  }
  // With an empty log the last check would pass without proving anything.
  EXPECT_FALSE(log.empty());
  // The admin changes had the index read their article and tag.
  EXPECT_NE(std::find(log.begin(), log.end(), "Search.GetActiveByID(7)"), log.end());
  // Whole entries are compared, so a call carrying the network-thread mark would not count as
  // found here.
  EXPECT_NE(std::find(log.begin(), log.end(), "Search.GetArticleIDsByTagID(1)"), log.end());
  // The article page looked its picture up.
  EXPECT_NE(std::find(log.begin(), log.end(), "Media.GetByHash(" + Picture().Hash + ")"),
            log.end());
  // /readyz asked the database once, where it may block.
  EXPECT_EQ(std::count(log.begin(), log.end(), "Database.Ping()"), 1);
  EXPECT_EQ(CallsOnNetworkThreads(), std::vector<std::string>{});
}

}  // namespace
