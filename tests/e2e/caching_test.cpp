// What the real binary sends for the reader pages, the feed, the sitemap, robots.txt, static
// files and error pages: the plain bytes by default, the compressed forms on request, entity
// tags, 304s, Cache-Control, and a 301 for another spelling of a stored address.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/app_process.hpp"
#include "tests/support/content_coding.hpp"
#include "tests/support/database.hpp"
#include "tests/support/http_client.hpp"

namespace {

using testsupport::HttpResponse;
using Headers = std::vector<std::pair<std::string, std::string>>;

// A long article, so its page is well over the 1 KiB below which nothing is compressed.
constexpr char kSeed[] = R"sql(
INSERT INTO tag (id, tag, url) VALUES (1, 'Go', 'go');
INSERT INTO article (id, url, publish_time, title, text, preview_text, is_active) VALUES
  (1, 'first', '2021-03-05 09:04:05', 'Первая статья', REPEAT('<p>Каналы и горутины в Go.</p>', 80), 'Анонс', 1),
  (2, 'second', '2021-04-10 10:00:00', 'Вторая статья', '<p>Текст второй</p>', 'Анонс второй', 1);
INSERT INTO article_tag (article_id, tag_id) VALUES (1, 1), (2, 1);
)sql";

// Starts a server over two seeded articles for each test and checks the status, headers and body
// of its answers. SetUp creates the database, fills it and only then starts the server on it; Ask
// sends one request over a new connection. The tests take entity tags from live answers and send
// them back in later requests, so no tag value is written down here.
class CachingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so Ask never meets a null app_.
    if (!testsupport::DatabaseAvailable()) GTEST_SKIP() << "no test database";
    db_ = std::make_unique<testsupport::TestDatabase>("caching");
    db_->Exec(kSeed);
    testsupport::Settings settings = testsupport::DatabaseSettings(*db_);
    // Matches the v=7 in the stylesheet addresses below: with it the file may be cached for a
    // year, without it for an hour.
    settings["STATIC_VERSION"] = "7";
    app_ = std::make_unique<testsupport::RunningApp>(std::move(settings));
  }

  HttpResponse Ask(const std::string& method, const std::string& path,
                   const Headers& headers = {}) {
    testsupport::HttpClient client(app_->Port());
    // The last argument marks a HEAD request, whose answer can carry a Content-Length with no body
    // after it.
    auto response =
        client.RoundTrip(testsupport::BuildRequest(method, path, headers), method == "HEAD");
    EXPECT_TRUE(response) << "no answer for " << method << " " << path;
    // With no answer the caller gets an empty response and fails on its own checks instead of
    // reading an empty optional.
    return response.value_or(HttpResponse{});
  }

  // Members are destroyed in reverse order, so app_ goes before the database it uses.
  std::unique_ptr<testsupport::TestDatabase> db_;
  std::unique_ptr<testsupport::RunningApp> app_;
};

TEST_F(CachingTest, EveryCodingDecodesToThePlainBytesAndHeadGivesTheSameHead) {
  // (The sitemap of two articles is under 1 KiB: it goes out as it is.)
  for (const char* path : {"/article/first", "/", "/feed.xml", "/css/style.css"}) {
    SCOPED_TRACE(path);
    const HttpResponse plain = Ask("GET", path);
    ASSERT_EQ(plain.status, 200);
    EXPECT_FALSE(plain.HasHeader("Content-Encoding"));
    // Even the plain answer must name Accept-Encoding, or a shared cache could give one client's
    // form to another that cannot read it.
    EXPECT_NE(plain.Header("Vary").find("Accept-Encoding"), std::string::npos);
    std::vector<std::string> tags{plain.Header("ETag")};
    for (const char* coding : {"br", "zstd", "gzip"}) {
      SCOPED_TRACE(coding);
      const Headers asks = {{"Accept-Encoding", coding}};
      const HttpResponse coded = Ask("GET", path, asks);
      ASSERT_EQ(coded.status, 200);
      EXPECT_EQ(coded.Header("Content-Encoding"), coding);
      EXPECT_EQ(testsupport::Decode(coding, coded.body), plain.body);
      // Holds because these bodies repeat themselves a lot; a much shorter seed article could
      // break it.
      EXPECT_LT(coded.body.size(), plain.body.size() / 2);
      const HttpResponse head = Ask("HEAD", path, asks);
      // HEAD must give the length of the compressed form, not of the plain one.
      EXPECT_EQ(head.Header("Content-Length"), std::to_string(coded.body.size()));
      EXPECT_EQ(head.Header("ETag"), coded.Header("ETag"));
      EXPECT_EQ(head.Header("Content-Encoding"), coding);
      EXPECT_EQ(head.body, "");
      tags.push_back(coded.Header("ETag"));
    }
    // std::unique only finds equal neighbours, hence the sort. Four different tags (plain, br,
    // zstd, gzip) leave the end where it was.
    std::sort(tags.begin(), tags.end());
    EXPECT_EQ(std::unique(tags.begin(), tags.end()), tags.end()) << "one tag per coding";
  }
  // The smallest form the client allows wins; q=0 refuses one.
  const HttpResponse br = Ask("GET", "/article/first", {{"Accept-Encoding", "gzip, deflate, br"}});
  // br is named last and still wins, so the order in the header does not decide.
  EXPECT_EQ(br.Header("Content-Encoding"), "br");
  const HttpResponse noBr = Ask("GET", "/article/first", {{"Accept-Encoding", "br;q=0, gzip"}});
  EXPECT_EQ(noBr.Header("Content-Encoding"), "gzip");
}

TEST_F(CachingTest, CacheControlPerKindOfAnswer) {
  const struct {
    const char* path;
    int status;
    const char* cacheControl;
  } cases[] = {
      {"/article/first", 200, "no-cache"},
      {"/tag/go", 200, "no-cache"},
      {"/", 200, "no-cache"},
      {"/feed.xml", 200, "public, max-age=3600"},
      {"/sitemap.xml", 200, "public, max-age=3600"},
      {"/robots.txt", 200, "public, max-age=3600"},
      {"/css/style.css?v=7", 200, "public, max-age=31536000, immutable"},
      {"/css/style.css", 200, "public, max-age=3600"},
      {"/article/nothing-here", 404, "no-store"},
      {"/no/such/page", 404, "no-store"},
  };
  for (const auto& c : cases) {
    const HttpResponse r = Ask("GET", c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.Header("Cache-Control"), c.cacheControl) << c.path;
    // An entity tag is expected on exactly the 200 rows; the two 404 rows must have none.
    EXPECT_EQ(r.HasHeader("ETag"), c.status == 200) << c.path;
  }
}

TEST_F(CachingTest, ValidatorsAnswer304WithTheHeadOfTheAnswerAndNoBody) {
  // Last-Modified of the feed and the sitemap: the newest article.
  const HttpResponse feed = Ask("GET", "/feed.xml");
  // The publish_time of the second article, read as GMT; the first is from March.
  EXPECT_EQ(feed.Header("Last-Modified"), "Sat, 10 Apr 2021 10:00:00 GMT");
  EXPECT_EQ(Ask("GET", "/sitemap.xml").Header("Last-Modified"), "Sat, 10 Apr 2021 10:00:00 GMT");
  EXPECT_FALSE(Ask("GET", "/article/first").HasHeader("Last-Modified"));

  const std::string page = Ask("GET", "/article/first").Header("ETag");
  // Each form has its own tag, so the br tag has to be asked for separately.
  const std::string brPage =
      Ask("GET", "/article/first", {{"Accept-Encoding", "br"}}).Header("ETag");
  // A weak W/ tag and a tag within a list both match. The plain tag sent with Accept-Encoding br
  // gives 200, as it belongs to another form. An equal date gives 304 and one a second older gives
  // 200. When both validators are sent the tag decides: the 2040 date alone would give 304, but
  // the stale tag makes it 200. The stylesheet's tag is the same with and without v=7.
  const struct {
    const char* method;
    const char* path;
    Headers headers;
    int status;
  } cases[] = {
      {"GET", "/article/first", {{"If-None-Match", page}}, 304},
      {"HEAD", "/article/first", {{"If-None-Match", "W/" + page}}, 304},
      {"GET",
       "/article/first",
       {{"If-None-Match", "\"stale\", " + brPage}, {"Accept-Encoding", "br"}},
       304},
      {"GET", "/article/first", {{"If-None-Match", page}, {"Accept-Encoding", "br"}}, 200},
      {"GET", "/article/first", {{"If-None-Match", "*"}}, 304},
      {"GET", "/article/first", {{"If-None-Match", "\"stale\""}}, 200},
      {"GET", "/feed.xml", {{"If-Modified-Since", "Sat, 10 Apr 2021 10:00:00 GMT"}}, 304},
      {"GET", "/feed.xml", {{"If-Modified-Since", "Sat, 10 Apr 2021 09:59:59 GMT"}}, 200},
      {"GET",
       "/feed.xml",
       {{"If-None-Match", "\"stale\""}, {"If-Modified-Since", "Sun, 01 Jan 2040 00:00:00 GMT"}},
       200},
      {"GET", "/feed.xml", {{"If-None-Match", feed.Header("ETag")}}, 304},
      {"GET", "/robots.txt", {{"If-None-Match", Ask("GET", "/robots.txt").Header("ETag")}}, 304},
      {"GET",
       "/css/style.css?v=7",
       {{"If-None-Match", Ask("GET", "/css/style.css").Header("ETag")}},
       304},
  };
  for (const auto& c : cases) {
    // Needs at least one header in each row; the validator comes first, so the trace shows it.
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.headers.front().second);
    const HttpResponse r = Ask(c.method, c.path, c.headers);
    EXPECT_EQ(r.status, c.status);
    if (c.status != 304) continue;
    EXPECT_EQ(r.body, "");
    EXPECT_FALSE(r.HasHeader("Content-Length"));
    EXPECT_FALSE(r.HasHeader("Content-Type"));
    EXPECT_FALSE(r.Header("ETag").empty());
    EXPECT_FALSE(r.Header("Cache-Control").empty());
    // robots.txt is too small to be compressed: it has one form only.
    EXPECT_EQ(r.Header("Vary").find("Accept-Encoding") != std::string::npos,
              std::string(c.path) != "/robots.txt");
  }
  // A rebuild of the same bytes (here: another server over the same rows) keeps the tag,
  // so a feed reader's poll stays a 304 across restarts and unrelated changes.
  testsupport::RunningApp again(testsupport::DatabaseSettings(*db_));
  // Ask talks only to app_, so the second server needs its own client. STATIC_VERSION is not set
  // to 7 for it, and the feed's tag must still match.
  testsupport::HttpClient client(again.Port());
  auto polled = client.RoundTrip(
      testsupport::BuildRequest("GET", "/feed.xml", {{"If-None-Match", feed.Header("ETag")}}));
  ASSERT_TRUE(polled);
  EXPECT_EQ(polled->status, 304);
}

TEST_F(CachingTest, AnotherSpellingOfAStoredAddressMovesToIt) {
  // Letter case, a trailing slash and an accent each lead to the stored address. In the third path
  // \xC3\xAF is one letter in UTF-8; the escape ends there because r is not a hex digit.
  const struct {
    const char* path;
    const char* location;
  } cases[] = {
      {"/article/FIRST", "/article/first"},
      {"/ARTICLE/First/", "/article/first"},
      {"/article/f\xC3\xAFrst", "/article/first"},  // "ï": the collation ignores accents
      {"/tag/GO", "/tag/go"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    for (const char* method : {"GET", "HEAD"}) {
      const HttpResponse r = Ask(method, c.path);
      EXPECT_EQ(r.status, 301);
      EXPECT_EQ(r.Header("Location"), c.location);
      EXPECT_EQ(r.Header("Content-Length"), "0");
      EXPECT_EQ(r.body, "");
    }
  }
  // The stored spelling itself must answer directly, or the redirect would lead back to itself.
  EXPECT_EQ(Ask("GET", "/article/first").status, 200);
}

}  // namespace
