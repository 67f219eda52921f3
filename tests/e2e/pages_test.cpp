// The reader pages of the real binary over a real database: content, caching,
// not-found rules, failures with their mails, and a database that stalls or goes away.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <utility>

#include "tests/support/app_process.hpp"
#include "tests/support/database.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/site_settings.hpp"
#include "tests/support/smtp_peer.hpp"
#include "tests/support/tcp_proxy.hpp"

namespace {

using testsupport::Fetch;
using testsupport::HttpResponse;

constexpr char kSeed[] = R"sql(
INSERT INTO tag (id, tag, url) VALUES
  (1, 'Go', 'go'), (2, 'PHP', 'php'), (3, 'Пустой', 'empty');
INSERT INTO article (id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, is_active) VALUES
  (1, 'first', '2021-03-05 09:04:05', 'Первая статья', NULL, '<p>Текст первой</p>', 'Анонс первой', NULL, NULL, 1),
  (2, 'second', '2021-04-10 10:00:00', 'Вторая & <статья>', '/img/2.png', '<p>Текст второй</p>', 'Анонс второй', 'go, php', 'Про Go', 1),
  (3, 'third', '2022-01-01 00:00:00', 'Третья статья', NULL, '<p>Текст третьей</p>', NULL, NULL, NULL, 1),
  (4, 'fourth', '2022-06-15 12:30:00', 'Четвёртая статья', NULL, '<p>Текст четвёртой</p>', 'Анонс четвёртой', NULL, NULL, 1),
  (5, 'hidden', '2023-01-01 00:00:00', 'Скрытая статья', NULL, '<p>Черновик</p>', NULL, NULL, NULL, 0);
INSERT INTO article_tag (article_id, tag_id) VALUES (1, 1), (2, 1), (2, 2), (5, 3);
)sql";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// One blog with its own database (seeded) and mail peer. The database may be
// reached through a proxy that the test can freeze or cut.
class PagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::DatabaseAvailable()) GTEST_SKIP() << "no test database";
    db_ = std::make_unique<testsupport::TestDatabase>("pages");
    db_->Exec(kSeed);
  }

  void Start(bool throughProxy = false) {
    int dbPort = std::stoi(db_->Port());
    if (throughProxy) {
      proxy_ = std::make_unique<testsupport::TcpProxy>(db_->Host(), dbPort);
      dbPort = proxy_->Port();
    }
    peer_ = std::make_unique<testsupport::SmtpPeer>(testsupport::SiteMailPeerOptions());
    testsupport::Settings settings = testsupport::DatabaseSettings(*db_);
    settings.merge(testsupport::MailSettings(*peer_));
    settings["DB_PORT"] = std::to_string(dbPort);
    settings["STATIC_VERSION"] = "42";
    app_ = std::make_unique<testsupport::RunningApp>(std::move(settings));
  }

  HttpResponse Get(const std::string& path) {
    auto response = Fetch(app_->Port(), "GET", path);
    EXPECT_TRUE(response) << "no answer for " << path;
    return response.value_or(HttpResponse{});
  }

  std::unique_ptr<testsupport::TestDatabase> db_;
  std::unique_ptr<testsupport::TcpProxy> proxy_;
  std::unique_ptr<testsupport::SmtpPeer> peer_;
  std::unique_ptr<testsupport::RunningApp> app_;
};

TEST_F(PagesTest, MainPageListsActiveArticlesNewestFirst) {
  Start();
  HttpResponse r = Get("/");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_TRUE(Contains(r.body, "<title>Пермалунь - статьи про PHP, Go, алгоритмы</title>"));
  EXPECT_TRUE(Contains(r.body, "Список статей"));
  EXPECT_TRUE(Contains(r.body, "/css/style.css?v=42"));
  EXPECT_TRUE(Contains(r.body, "5 марта 2021"));
  EXPECT_TRUE(Contains(r.body, "Анонс первой"));
  // Titles are escaped; the hidden article is not listed.
  EXPECT_TRUE(Contains(r.body, "Вторая &amp; &lt;статья&gt;"));
  EXPECT_FALSE(Contains(r.body, "<статья>"));
  EXPECT_FALSE(Contains(r.body, "Скрытая статья"));
  auto fourth = r.body.find("Четвёртая статья");
  auto first = r.body.find("Первая статья");
  ASSERT_NE(fourth, std::string::npos);
  ASSERT_NE(first, std::string::npos);
  EXPECT_LT(fourth, first);
  EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_FALSE(r.HasHeader("Server"));
  EXPECT_TRUE(r.HasHeader("Date"));

  // HEAD: the same head, Content-Length of the GET body, no body.
  testsupport::HttpClient client(app_->Port());
  auto head = client.RoundTrip(testsupport::BuildRequest("HEAD", "/"), true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->Header("Content-Length"), std::to_string(r.body.size()));
  EXPECT_EQ(head->body, "");
}

TEST_F(PagesTest, ArticlePageWithSidebar) {
  Start();
  HttpResponse r = Get("/article/second");
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(Contains(r.body, "Статья<br>Вторая &amp; &lt;статья&gt;"))
      << "the page title keeps its line break and escapes the typed title";
  EXPECT_TRUE(Contains(r.body, "<p>Текст второй</p>"));
  EXPECT_TRUE(Contains(r.body, "10 апреля 2021"));
  EXPECT_TRUE(Contains(r.body, R"(<meta name="description" content="Про Go">)"));
  EXPECT_TRUE(Contains(r.body, R"(<meta name="keywords" content="go, php">)"));
  // The three newest active articles, the page's own among them.
  for (const char* url : {"/article/fourth", "/article/third", "/article/second"}) {
    EXPECT_TRUE(Contains(r.body, std::string("href=\"") + url + "\"")) << url;
  }
  EXPECT_FALSE(Contains(r.body, "href=\"/article/first\""));
  // Tags carried by an active article only.
  EXPECT_TRUE(Contains(r.body, "href=\"/tag/go\""));
  EXPECT_TRUE(Contains(r.body, "href=\"/tag/php\""));
  EXPECT_FALSE(Contains(r.body, "href=\"/tag/empty\""));

  HttpResponse plain = Get("/article/first");
  EXPECT_FALSE(Contains(plain.body, "name=\"description\"")) << "no description stored";
}

TEST_F(PagesTest, TagPages) {
  Start();
  HttpResponse go = Get("/tag/go");
  EXPECT_EQ(go.status, 200);
  EXPECT_TRUE(Contains(go.body, "Тег<br>Go"));
  EXPECT_TRUE(Contains(go.body, "Первая статья"));
  EXPECT_FALSE(Contains(go.body, "Третья статья"));

  // Routing ignores case and trailing slashes, and hands the parameter over as sent.
  EXPECT_EQ(Get("/TAG/go/").status, 200);

  // A tag whose only article is inactive still has its page, with no articles.
  HttpResponse empty = Get("/tag/empty");
  EXPECT_EQ(empty.status, 200);
  EXPECT_TRUE(Contains(empty.body, "Тег<br>Пустой"));
  EXPECT_FALSE(Contains(empty.body, "Скрытая статья"));
}

TEST_F(PagesTest, NotFoundPagesAndCaching) {
  Start();
  for (const char* path :
       {"/article/hidden", "/article/nope", "/tag/nope", "/no/such/page", "/tag/a/b"}) {
    HttpResponse r = Get(path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=utf-8") << path;
    EXPECT_TRUE(Contains(r.body, "Страница не найдена")) << path;
    EXPECT_TRUE(Contains(r.body, "Запрашиваемая вами страница не найдена")) << path;
  }

  // The found page is cached: a change in the database does not show...
  EXPECT_TRUE(Contains(Get("/article/first").body, "Первая статья"));
  db_->Exec("UPDATE article SET title = 'Изменённая' WHERE id = 1");
  EXPECT_TRUE(Contains(Get("/article/first").body, "Первая статья"));
  // ...while a not-found answer left nothing behind: once active, the article shows.
  db_->Exec("UPDATE article SET is_active = 1 WHERE id = 5");
  HttpResponse now = Get("/article/hidden");
  EXPECT_EQ(now.status, 200);
  EXPECT_TRUE(Contains(now.body, "Скрытая статья"));

  EXPECT_EQ(peer_->MailCount(), 0u) << "not found is never mailed";
}

TEST_F(PagesTest, WrongMethodIsAnInternalErrorPageWithoutMail) {
  Start();
  auto r = Fetch(app_->Port(), "POST", "/", {}, std::string_view("x=1"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 405);
  EXPECT_EQ(r->Header("Allow"), "GET, HEAD");
  EXPECT_TRUE(Contains(r->body, "Внутренняя ошибка"));
  EXPECT_EQ(peer_->MailCount(), 0u);
}

// A date the pages cannot read breaks the lists that show it, not the article pages.
TEST_F(PagesTest, UnreadableDateBreaksTheListAndIsMailed) {
  db_->Exec(
      "SET SESSION sql_mode = ''; "
      "INSERT INTO article (id, url, publish_time, title, text, is_active) "
      "VALUES (6, 'zero', '0000-00-00 00:00:00', 'Нулевая', '<p>0</p>', 1)");
  Start();
  HttpResponse list = Get("/");
  EXPECT_EQ(list.status, 500);
  EXPECT_TRUE(Contains(list.body, "Внутренняя ошибка сервера, идем исправлять..."));
  EXPECT_EQ(Get("/article/first").status, 200);

  auto mail = peer_->WaitMail(0);
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->to, std::vector<std::string>{"admin@example.com"});
  EXPECT_TRUE(Contains(mail->content, "Код: 500\r\nТекст: ")) << mail->content;
  EXPECT_TRUE(Contains(mail->content, "0000-00-00 00:00:00")) << mail->content;
}

// A database failure gives the error page and a mail; cached pages keep being
// served from memory while the database does not answer at all.
TEST_F(PagesTest, DatabaseStallsAndFailures) {
  Start(/*throughProxy=*/true);
  ASSERT_EQ(Get("/article/first").status, 200);

  proxy_->Freeze();
  auto stalled = std::async(std::launch::async, [&] {
    return Fetch(app_->Port(), "GET", "/article/third", {}, std::nullopt);
  });
  // While that request waits on the frozen database, cached pages and static files flow.
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(Get("/article/first").status, 200);
  }
  EXPECT_EQ(Get("/css/style.css").status, 200);
  proxy_->Thaw();
  auto answered = stalled.get();
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->status, 200);

  // The database goes away: the request fails, the administrator is told, the process lives on.
  proxy_->Cut();
  HttpResponse failed = Get("/article/fourth");
  EXPECT_EQ(failed.status, 500);
  EXPECT_TRUE(Contains(failed.body, "Внутренняя ошибка"));
  auto mail = peer_->WaitMail(0);
  ASSERT_TRUE(mail);
  EXPECT_TRUE(Contains(mail->content, "Код: 500")) << mail->content;
  EXPECT_EQ(Get("/article/first").status, 200);
  EXPECT_TRUE(app_->Process().Running());
}

}  // namespace
