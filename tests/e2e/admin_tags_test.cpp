// The author's tag pages in the real binary over a real database: the list,
// the form with its messages, uniqueness (also when the database's key decides),
// deletion of a used tag, failures with their mails, and the public pages
// showing every change at once.
#include <gtest/gtest.h>

#include <future>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/admin_site.hpp"
#include "tests/support/form_body.hpp"
#include "tests/support/http_client.hpp"

namespace {

using testsupport::Form;
using testsupport::Headers;
using testsupport::HttpResponse;
using testsupport::kURLEncoded;

constexpr char kTaken[] = "Тег с данным URL уже существует";
constexpr char kUsedWarning[] = "К этому тегу привязаны статьи";

// Tag 3 is linked only to an inactive article, tag 4 to nothing.
constexpr char kSeed[] = R"sql(
INSERT INTO tag (id, tag, url) VALUES
  (1, 'Go', 'go'), (2, 'PHP', 'php'), (3, 'Черновики', 'drafts'), (4, 'Свободный', 'free');
INSERT INTO article (id, url, publish_time, title, text, is_active) VALUES
  (1, 'first', '2021-03-05 09:04:05', 'Первая статья', '<p>Один</p>', 1),
  (2, 'second', '2021-04-10 10:00:00', 'Вторая статья', '<p>Два</p>', 1),
  (3, 'hidden', '2022-01-01 00:00:00', 'Скрытая статья', '<p>Три</p>', 0);
INSERT INTO article_tag (article_id, tag_id) VALUES (1, 1), (2, 1), (2, 2), (3, 3);
)sql";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// `count` copies of the Cyrillic letter "ж" (two bytes each).
std::string Letters(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "ж";
  return text;
}

class AdminTagsTest : public testsupport::AdminSiteTest {
 protected:
  AdminTagsTest() : AdminSiteTest("admin_tags", kSeed) {}

  // Every tag as "id|tag|url", by id.
  std::vector<std::string> Tags() {
    std::vector<std::string> rows;
    for (const auto& row : db_->Query("SELECT id, tag, url FROM tag ORDER BY id")) {
      rows.push_back(*row[0] + "|" + *row[1] + "|" + *row[2]);
    }
    return rows;
  }

  const std::vector<std::string> kSeededTags = {"1|Go|go", "2|PHP|php", "3|Черновики|drafts",
                                                "4|Свободный|free"};
};

void ExpectRedirectToList(const HttpResponse& r) {
  EXPECT_EQ(r.status, 302) << r.body;
  EXPECT_EQ(r.Header("Location"), "/admin/tag");
}

// The tag form has two fields: a message of "tag" stands between its input and
// the url input, one of "url" after the url input.
void ExpectMessageAt(const std::string& body, const std::string& field,
                     const std::string& message) {
  testsupport::ExpectMessageAfter(body, field, field == "tag" ? "url" : "", message);
}

TEST_F(AdminTagsTest, ListShowsEveryTagWithItsPagesAndActions) {
  db_->Exec("INSERT INTO tag (id, tag, url) VALUES (5, '<C++ & Rust>', 'cpp')");
  HttpResponse list = Get("/admin/tag");
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(list.Header("Content-Type"), "text/html; charset=utf-8");
  for (const char* id : {"1", "2", "3", "4", "5"}) {
    EXPECT_TRUE(Contains(list.body, std::string("href=\"/admin/tag/edit/") + id + "\"")) << id;
    EXPECT_TRUE(Contains(list.body, std::string("href=\"/admin/tag/delete/") + id + "\"")) << id;
  }
  for (const char* url : {"go", "php", "drafts", "free", "cpp"}) {
    EXPECT_TRUE(Contains(list.body, std::string("href=\"/tag/") + url + "\"")) << url;
  }
  EXPECT_TRUE(Contains(list.body, "Свободный"));
  EXPECT_TRUE(Contains(list.body, "&lt;C++ &amp; Rust&gt;"));
  EXPECT_FALSE(Contains(list.body, "<C++"));
  EXPECT_TRUE(Contains(list.body, "href=\"/admin/tag/add\""));

  auto head = Head("/admin/tag");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->Header("Content-Length"), std::to_string(list.body.size()));

  EXPECT_EQ(Get("/admin/tag", {}).status, 401);
}

TEST_F(AdminTagsTest, AnAddedTagHasItsPageAtOnce) {
  EXPECT_EQ(Get("/tag/rust", {}).status, 404);
  EXPECT_EQ(Get("/", {}).status, 200);

  HttpResponse blank = Get("/admin/tag/add");
  EXPECT_EQ(blank.status, 200);
  EXPECT_TRUE(Contains(blank.body, "Добавление тега"));
  EXPECT_TRUE(Contains(blank.body, "method=\"post\""));
  EXPECT_TRUE(Contains(blank.body, "<label class=\"field__label\" for=\"tag-text\">Тег</label>"));

  ExpectRedirectToList(
      Post("/admin/tag/add", Form({{"tag", "Rust"}, {"url", "rust"}, {"id", "2"}})));
  auto tags = Tags();
  ASSERT_EQ(tags.size(), 5u);
  EXPECT_TRUE(tags.back().ends_with("|Rust|rust")) << tags.back();
  EXPECT_EQ(tags[1], "2|PHP|php") << "a posted id is never used";

  HttpResponse page = Get("/tag/rust", {});
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(Contains(page.body, "Тег<br>Rust"));
  EXPECT_TRUE(Contains(Get("/admin/tag").body, "href=\"/tag/rust\""));
}

TEST_F(AdminTagsTest, AddRefusesBadFormsAndWritesNothing) {
  struct Case {
    const char* name;
    std::string tag;
    std::string url;
    const char* field;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"empty text", "", "rust", "tag", "Тег обязательное поле"},
      {"empty address", "Rust", "", "url", "URL обязательное поле"},
      {"address taken", "Голанг", "go", "url", kTaken},
      // The address column compares without regard to case, as its unique key does.
      {"address taken in other letters", "Голанг", "GO", "url", kTaken},
      {"text of 256 letters", Letters(256), "long", "tag",
       "Тег должен содержать максимум 255 символов"},
      {"address of 256 letters", "Длинный", Letters(256), "url",
       "URL должен содержать максимум 255 символов"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse r = Post("/admin/tag/add", Form({{"tag", c.tag}, {"url", c.url}}));
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(Contains(r.body, "Добавление тега"));
    ExpectMessageAt(r.body, c.field, c.message);
    EXPECT_TRUE(Contains(r.body, "value=\"" + c.url + "\"")) << "the posted address is shown again";
    EXPECT_EQ(Tags(), kSeededTags);
  }

  // Both fields empty: one message each.
  HttpResponse both = Post("/admin/tag/add", "tag=&url=");
  ExpectMessageAt(both.body, "tag", "Тег обязательное поле");
  ExpectMessageAt(both.body, "url", "URL обязательное поле");

  // Posted values are shown as text, never as markup.
  HttpResponse hostile =
      Post("/admin/tag/add", Form({{"tag", "\"><script>alert(1)</script>"}, {"url", ""}}));
  EXPECT_FALSE(Contains(hostile.body, "<script>alert(1)"));
  EXPECT_TRUE(Contains(hostile.body, "&lt;script&gt;"));

  // 255 letters (510 bytes) are within the limit and stored as posted.
  ExpectRedirectToList(
      Post("/admin/tag/add", Form({{"tag", Letters(255)}, {"url", Letters(255)}})));
  EXPECT_TRUE(Tags().back().ends_with("|" + Letters(255) + "|" + Letters(255)));
}

TEST_F(AdminTagsTest, EditKeepsItsOwnAddressAndRefusesAnothers) {
  // Public pages cached before the change.
  ASSERT_TRUE(Contains(Get("/article/first", {}).body, ">Go<"));
  ASSERT_TRUE(Contains(Get("/tag/go", {}).body, "Тег<br>Go"));

  HttpResponse shown = Get("/admin/tag/edit/1");
  EXPECT_EQ(shown.status, 200);
  EXPECT_TRUE(Contains(shown.body, "Редактирование тега"));
  EXPECT_TRUE(Contains(shown.body, "value=\"Go\""));
  EXPECT_TRUE(Contains(shown.body, "value=\"go\""));

  // Another tag's address: the message, nothing written.
  HttpResponse refused = Post("/admin/tag/edit/1", Form({{"tag", "Go"}, {"url", "php"}}));
  EXPECT_EQ(refused.status, 200);
  ExpectMessageAt(refused.body, "url", kTaken);
  EXPECT_TRUE(Contains(refused.body, "value=\"php\""));
  EXPECT_EQ(Tags(), kSeededTags);

  // Its own address: accepted, and the cached pages show the new name at once.
  ExpectRedirectToList(Post("/admin/tag/edit/1", Form({{"tag", "Golang"}, {"url", "go"}})));
  EXPECT_EQ(Tags()[0], "1|Golang|go");
  HttpResponse article = Get("/article/first", {});
  EXPECT_TRUE(Contains(article.body, ">Golang<"));
  EXPECT_FALSE(Contains(article.body, ">Go<"));
  EXPECT_TRUE(Contains(Get("/tag/go", {}).body, "Тег<br>Golang"));

  // A body with only the text keeps the stored address.
  ExpectRedirectToList(Post("/admin/tag/edit/1", Form({{"tag", "Го"}})));
  EXPECT_EQ(Tags()[0], "1|Го|go");

  // A posted id names nothing: the route's tag changes, the other stays.
  ExpectRedirectToList(Post("/admin/tag/edit/1",
                            Form({{"id", "2"}, {"ID", "2"}, {"tag", "Go"}, {"url", "golang"}})));
  EXPECT_EQ(Tags()[0], "1|Go|golang");
  EXPECT_EQ(Tags()[1], "2|PHP|php");
  EXPECT_EQ(Get("/tag/go", {}).status, 404);
}

TEST_F(AdminTagsTest, DeletingAUsedTagKeepsTheLinksAndLeavesThePages) {
  ASSERT_TRUE(Contains(Get("/article/second", {}).body, "href=\"/tag/go\""));
  ASSERT_EQ(Get("/tag/go", {}).status, 200);

  for (const char* id : {"1", "3"}) {
    HttpResponse used = Get(std::string("/admin/tag/delete/") + id);
    EXPECT_EQ(used.status, 200);
    EXPECT_TRUE(Contains(used.body, kUsedWarning))
        << id << " is linked (an inactive article counts)";
    EXPECT_TRUE(Contains(used.body, "method=\"post\""));
    EXPECT_TRUE(Contains(used.body, "href=\"/admin/tag\""));
  }
  EXPECT_TRUE(Contains(Get("/admin/tag/delete/1").body, "«<strong>Go</strong>»"));
  HttpResponse unused = Get("/admin/tag/delete/4");
  EXPECT_TRUE(Contains(unused.body, "«<strong>Свободный</strong>»"));
  EXPECT_FALSE(Contains(unused.body, kUsedWarning));
  EXPECT_EQ(Tags(), kSeededTags) << "showing the confirmation deletes nothing";

  ExpectRedirectToList(Post("/admin/tag/delete/1", ""));
  EXPECT_EQ(Tags(),
            (std::vector<std::string>{"2|PHP|php", "3|Черновики|drafts", "4|Свободный|free"}));
  EXPECT_EQ(Links(), (std::vector<std::string>{"1-1", "2-1", "2-2", "3-3"}));

  HttpResponse article = Get("/article/second", {});
  EXPECT_FALSE(Contains(article.body, "href=\"/tag/go\""));
  EXPECT_TRUE(Contains(article.body, "href=\"/tag/php\""));
  EXPECT_EQ(Get("/tag/go", {}).status, 404);
  EXPECT_FALSE(Contains(Get("/admin/tag").body, "/admin/tag/edit/1\""));
}

// A tag that is not there (never was, or was deleted in another tab) is not
// found: no internal error, no mail, nothing written.
TEST_F(AdminTagsTest, MissingIdsAreNotFound) {
  const std::vector<std::pair<std::string, std::string>> requests = {
      {"GET", "/admin/tag/edit/999"},   {"POST", "/admin/tag/edit/999"},
      {"GET", "/admin/tag/delete/999"}, {"POST", "/admin/tag/delete/999"},
      {"GET", "/admin/tag/delete/0"},   {"POST", "/admin/tag/delete/0"},
  };
  for (const auto& [method, path] : requests) {
    SCOPED_TRACE(method + " " + path);
    HttpResponse r = method == "GET" ? Get(path) : Post(path, Form({{"tag", "X"}, {"url", "x"}}));
    EXPECT_EQ(r.status, 404);
    EXPECT_TRUE(Contains(r.body, "Страница не найдена"));
  }
  EXPECT_EQ(peer_->MailCount(), 0u);
  EXPECT_EQ(Tags(), kSeededTags);
}

TEST_F(AdminTagsTest, EveryBodyTypeOfTheFormsAndNoOther) {
  ExpectRedirectToList(
      Post("/admin/tag/add", R"({"Tag": "Джейсон", "url": "json"})", "application/json"));
  ExpectRedirectToList(
      Post("/admin/tag/add",
           "--b\r\nContent-Disposition: form-data; name=\"tag\"\r\n\r\nМульти\r\n"
           "--b\r\nContent-Disposition: form-data; name=\"url\"\r\n\r\nmulti\r\n--b--\r\n",
           "multipart/form-data; boundary=b"));
  ExpectRedirectToList(
      Post("/admin/tag/add", "<TagForm><Tag>Икс</Tag><URL>xml</URL></TagForm>", "application/xml"));
  // JSON with the text only keeps the stored address on edit.
  ExpectRedirectToList(Post("/admin/tag/edit/2", R"({"tag": "ПХП"})", "application/json"));

  auto tags = Tags();
  ASSERT_EQ(tags.size(), 7u);
  EXPECT_EQ(tags[1], "2|ПХП|php");
  EXPECT_TRUE(tags[4].ends_with("|Джейсон|json")) << tags[4];
  EXPECT_TRUE(tags[5].ends_with("|Мульти|multi")) << tags[5];
  EXPECT_TRUE(tags[6].ends_with("|Икс|xml")) << tags[6];

  // Refused bodies: an unsupported type, none, and XML with a document type declaration.
  struct Refused {
    const char* type;
    const char* body;
  };
  const Refused refused[] = {
      {"text/plain", "tag=Plain&url=plain"},
      {"", "tag=Plain&url=plain"},
      {"application/xml",
       "<!DOCTYPE TagForm [<!ENTITY e \"Сущность\">]>"
       "<TagForm><Tag>&e;</Tag><URL>dtd</URL></TagForm>"},
  };
  std::size_t mails = 0;
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.type);
    HttpResponse r = Post("/admin/tag/add", c.body, c.type);
    EXPECT_EQ(r.status, 422);
    EXPECT_TRUE(Contains(r.body, "Внутренняя ошибка"));
    auto mail = peer_->WaitMail(mails++);
    ASSERT_TRUE(mail);
    EXPECT_TRUE(Contains(mail->content, "Код: 422\r\nТекст: Unprocessable Entity"))
        << mail->content;
  }
  EXPECT_EQ(Tags().size(), 7u);
}

// Every answer of the admin area, its refusals and error pages included, is
// kept by no cache, framed by no page, runs only the site's own scripts and
// says nothing to other origins.
TEST_F(AdminTagsTest, EveryAnswerUnderAdminIsPrivateToTheSite) {
  const Headers crossSite = {{"Sec-Fetch-Site", "cross-site"}};
  std::vector<std::pair<int, HttpResponse>> answers = {
      {200, Get("/admin/tag")},
      {302, Post("/admin/tag/add", Form({{"tag", "Новый"}, {"url", "new"}}))},
      {401, Get("/admin/tag", {})},
      {403,
       Post("/admin/tag/add", Form({{"tag", "Чужой"}, {"url", "evil"}}), kURLEncoded, crossSite)},
      {404, Get("/admin/tag/edit/99")},
      {422, Post("/admin/tag/add", "tag=Plain&url=plain", "text/plain")},
  };
  auto options = testsupport::Fetch(app_->Port(), "OPTIONS", "/admin/tag/add");
  ASSERT_TRUE(options);
  answers.emplace_back(401, *options);
  // Ten wrong passwords lock this address out.
  for (int i = 0; i < 10; ++i) Get("/admin/tag", {{"Authorization", "Basic YWRtaW46eA=="}});
  answers.emplace_back(429, Get("/admin/tag"));

  for (const auto& [status, r] : answers) {
    SCOPED_TRACE(status);
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.Header("Cache-Control"), "no-store");
    EXPECT_EQ(r.Header("X-Frame-Options"), "DENY");
    EXPECT_EQ(r.Header("Content-Security-Policy"),
              "default-src 'self'; frame-ancestors 'none'; form-action 'self'; base-uri 'none'");
    EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
    const bool html = r.Header("Content-Type").starts_with("text/html");
    EXPECT_EQ(r.Header("Referrer-Policy"), html ? "strict-origin-when-cross-origin" : "");
    EXPECT_EQ(html, status == 200 || status == 404 || status == 422);
    EXPECT_FALSE(r.HasHeader("Access-Control-Allow-Origin"));
    EXPECT_FALSE(r.HasHeader("Vary"));
  }
}

// Each change leaves one log line saying what changed; a refused form none.
TEST_F(AdminTagsTest, EveryChangeLeavesOneLogLine) {
  ExpectRedirectToList(Post("/admin/tag/add", Form({{"tag", "Новый"}, {"url", "new"}})));
  ExpectRedirectToList(Post("/admin/tag/edit/2", Form({{"tag", "PHP 8"}, {"url", "php"}})));
  ExpectRedirectToList(Post("/admin/tag/delete/4", ""));
  EXPECT_EQ(Post("/admin/tag/add", Form({{"tag", ""}, {"url", ""}})).status, 200);
  std::vector<std::string> lines;
  std::istringstream log(app_->Process().Stderr());
  for (std::string line; std::getline(log, line);) lines.push_back(line.substr(20));
  EXPECT_EQ(lines, (std::vector<std::string>{"admin: tag added, address new",
                                             "admin: tag 2 updated", "admin: tag 4 deleted"}));
}

TEST_F(AdminTagsTest, CrossSitePostsAreRefused) {
  const Headers crossSite = {{"Sec-Fetch-Site", "cross-site"}, {"Origin", "http://evil.example"}};
  EXPECT_EQ(Post("/admin/tag/add", "tag=Evil&url=evil", kURLEncoded, crossSite).status, 403);
  EXPECT_EQ(Post("/admin/tag/edit/1", "tag=Evil", kURLEncoded, crossSite).status, 403);
  EXPECT_EQ(Post("/admin/tag/delete/1", "", kURLEncoded, crossSite).status, 403);
  EXPECT_EQ(Tags(), kSeededTags);
}

// Two saves of one address at once: the check passes for both, and the
// database's unique key refuses the later write. The test holds an
// uncommitted row with the address, so the handler's check finds it free and
// its write waits on the key until the test commits.
TEST_F(AdminTagsTest, AnAddressTakenBetweenCheckAndWriteShowsTheMessage) {
  struct Case {
    const char* name;
    std::string path;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"add", "/admin/tag/add", Form({{"tag", "Гонка"}, {"url", "race-add"}})},
      {"edit", "/admin/tag/edit/2", Form({{"tag", "PHP"}, {"url", "race-edit"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string address = c.name == std::string("add") ? "race-add" : "race-edit";
    db_->Exec("START TRANSACTION; INSERT INTO tag (tag, url) VALUES ('Соперник', '" + address +
              "')");
    auto pending = std::async(std::launch::async, [&] { return Post(c.path, c.body); });
    const bool waited = WaitForWrite("tag");
    db_->Exec("COMMIT");
    ASSERT_TRUE(waited) << "the handler's write never waited on the key";
    HttpResponse r = pending.get();
    EXPECT_EQ(r.status, 200);
    ExpectMessageAt(r.body, "url", kTaken);
    EXPECT_EQ(db_->Query("SELECT tag FROM tag WHERE url = '" + address + "'").size(), 1u);
  }
  EXPECT_EQ(Tags()[1], "2|PHP|php");
  EXPECT_EQ(peer_->MailCount(), 0u);
}

}  // namespace
