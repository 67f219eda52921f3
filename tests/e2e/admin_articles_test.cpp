// The author's article pages in the real binary over a real database: the
// list, the editor with its messages, the rows and links each write leaves,
// the transaction around a write, failures with their mails, and the public
// pages showing every change at once.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "tests/support/admin_site.hpp"
#include "tests/support/form_body.hpp"
#include "tests/support/http_client.hpp"

namespace {

using testsupport::ExpectMessageAfter;
using testsupport::Form;
using testsupport::HttpResponse;
using testsupport::kAdminAuth;
using testsupport::kURLEncoded;
using Fields = testsupport::FormFields;

// Expected both when the handler finds the address in use before writing and when the database's
// unique key refuses the write later, so both paths must show this same text.
constexpr char kTaken[] = "Статья с данным URL уже существует";
constexpr char kBadDate[] = "Дата публикации должна быть датой в формате ГГГГ-ММ-ДД";

// Article 1 is linked to Go and PHP, article 2 to Go; article 3 is a draft.
constexpr char kSeed[] = R"sql(
INSERT INTO tag (id, tag, url) VALUES (1, 'Go', 'go'), (2, 'PHP', 'php'), (3, 'C++', 'cpp');
INSERT INTO article (id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, is_active) VALUES
  (1, 'first', '2021-03-05 09:04:05', 'Первая статья', '/img/1.png', '<p>Один</p>', 'Анонс', 'go', 'Про Go', 1),
  (2, 'second', '2021-04-10 10:00:00', 'Вторая "><script>alert(1)</script>', NULL, '<p>Два</p>', NULL, NULL, NULL, 1),
  (3, 'draft', '2022-01-01 00:00:00', 'Черновик', NULL, '<p>Три</p>', NULL, NULL, NULL, 0);
INSERT INTO article_tag (article_id, tag_id) VALUES (1, 1), (1, 2), (2, 1);
)sql";

// An exact, case-sensitive byte search, so an expected string must match the page's markup down to
// quotes and spaces. An empty part is found in any text.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

using testsupport::Article;

// The tests count on starting from exactly the rows of kSeed: three articles, and tag 3 linked to
// nothing. Changing the seed means revisiting the literal ids, counts and link lists below.
class AdminArticlesTest : public testsupport::AdminSiteTest {
 protected:
  AdminArticlesTest() : AdminSiteTest("admin_articles", kSeed) {}

  // One column of the article with that address; "NULL" for NULL, "" when there is no such row.
  std::string Column(const std::string& url, const std::string& column) {
    // Both arguments are pasted into the SQL as they are, so callers pass bare column names and
    // addresses without quotes.
    auto rows = db_->Query("SELECT " + column + " FROM article WHERE url = '" + url + "'");
    if (rows.empty()) return "";
    // A stored empty string also comes back as "", the same as a missing row. Tests that ask
    // whether an article exists therefore read the id column, which is not empty for a stored row.
    return rows[0][0].value_or("NULL");
  }

  // Counts drafts too, so the seeded database gives 3.
  std::size_t Articles() { return db_->Query("SELECT id FROM article").size(); }

  // The database assigns the id of an added article, so tests look it up by address. An empty
  // result means that no such article was stored.
  std::string NewID(const std::string& url) { return Column(url, "id"); }

  // Each entry is the article id, a dash and the tag id, as in kSeed's article_tag rows. It is
  // compared with Links() as a vector, so order matters: ascending by article, then by tag.
  const std::vector<std::string> kSeededLinks = {"1-1", "1-2", "2-1"};
};

// The check for a write that went through. The body is printed on a wrong status, because a
// refused save answers 200 with the form and its message in it.
void ExpectRedirectToList(const HttpResponse& r) {
  EXPECT_EQ(r.status, 302) << r.body;
  EXPECT_EQ(r.Header("Location"), "/admin");
}

// True only when the checkbox is present and ticked. The quote after the id keeps "1" from
// matching "10". False also covers a missing checkbox or changed markup, so the tests pair
// negative checks with positive ones on the same page.
bool Checked(const std::string& body, const std::string& tagID) {
  return Contains(body, "name=\"tag\" value=\"" + tagID + "\" checked>");
}

TEST_F(AdminArticlesTest, ListShowsEveryArticleWithDateStateLinksAndActions) {
  HttpResponse list = Get("/admin");
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(list.Header("Content-Type"), "text/html; charset=utf-8");
  // The closing quote is part of the search, so the link of article 1 could not be satisfied by
  // one for article 10.
  for (const char* id : {"1", "2", "3"}) {
    EXPECT_TRUE(Contains(list.body, std::string("href=\"/admin/article/edit/") + id + "\"")) << id;
    EXPECT_TRUE(Contains(list.body, std::string("href=\"/admin/article/delete/") + id + "\""))
        << id;
  }
  EXPECT_TRUE(Contains(list.body, "href=\"/article/first\""));
  EXPECT_FALSE(Contains(list.body, "href=\"/article/draft\"")) << "a draft has no public page";
  EXPECT_TRUE(Contains(list.body, "Черновик"));
  EXPECT_TRUE(Contains(list.body, "Опубликована"));
  EXPECT_TRUE(Contains(list.body, "5 марта 2021"));
  EXPECT_TRUE(Contains(list.body, "href=\"/admin/article/add\""));
  // The seeded title of article 2 closes an attribute and opens a script. It must arrive with the
  // quote and angle brackets as entities, and the next check makes sure no raw copy stands
  // elsewhere on the page.
  EXPECT_TRUE(Contains(list.body, "Вторая &#34;&gt;&lt;script&gt;alert(1)&lt;/script&gt;"));
  EXPECT_FALSE(Contains(list.body, "<script>alert"));
  // Newest first: the draft of 2022 before the articles of 2021.
  EXPECT_LT(list.body.find("/admin/article/edit/3"), list.body.find("/admin/article/edit/1"));

  // HEAD must announce the length GET would send while sending no body. The two are comparable
  // because nothing is written between the requests.
  auto head = Head("/admin");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->Header("Content-Length"), std::to_string(list.body.size()));
  EXPECT_EQ(head->body, "");
}

// The pages are requested before the write, so a copy cached then would lack the new title.
// Finding it afterwards shows that the save dropped those copies.
TEST_F(AdminArticlesTest, AnAddedArticleIsStoredWithItsLinksAndShowsOnCachedPagesAtOnce) {
  // Fill the page cache first.
  for (const char* page : {"/", "/tag/go", "/article/first"}) {
    ASSERT_EQ(Get(page, {}).status, 200) << page;
  }
  // Fields not listed here keep the defaults of Article, such as the title and image checked
  // below. The optional texts are posted empty on purpose, and tag 2 is posted twice and out of
  // order.
  HttpResponse r = Post("/admin/article/add", Article("new", {{"is_active", "on"},
                                                              {"preview_text", ""},
                                                              {"meta_keywords", ""},
                                                              {"meta_description", ""},
                                                              {"tag", "2"},
                                                              {"tag", "1"},
                                                              {"tag", "2"},
                                                              {"action", "apply"}}));
  ExpectRedirectToList(r);
  const std::string id = NewID("new");
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(Column("new", "title"), "Статья new");
  // The form posts only a date, so a new article gets midnight. An edit behaves differently and
  // keeps the stored time of day.
  EXPECT_EQ(Column("new", "publish_time"), "2030-01-02 00:00:00");
  EXPECT_EQ(Column("new", "is_active"), "1");
  EXPECT_EQ(Column("new", "image"), "/img/a.png");
  // An optional field posted empty is stored as NULL, not as an empty string. The form's
  // meta_description goes into the column meta_desc.
  for (const char* column : {"preview_text", "meta_keywords", "meta_desc"}) {
    EXPECT_EQ(Column("new", column), "NULL") << column;
  }
  // The new id is expected to follow the seeded ones, so its links go at the end. With id 4, the
  // posted tags 2, 1, 2 must give "4-1" and "4-2".
  std::vector<std::string> links = kSeededLinks;
  links.push_back(id + "-1");
  links.push_back(id + "-2");
  EXPECT_EQ(Links(), links) << "a repeated tag is linked once";

  for (const char* page : {"/", "/tag/go", "/tag/php", "/article/first"}) {
    EXPECT_TRUE(Contains(Get(page, {}).body, "Статья new")) << page;
  }
  EXPECT_EQ(Get("/article/new", {}).status, 200);
  EXPECT_EQ(peer_->MailCount(), 0u);
}

// An unticked checkbox is not posted at all, so a missing is_active has to be stored as 0 and
// makes the article a draft.
TEST_F(AdminArticlesTest, AddWithoutTagsAddsNoLink) {
  ExpectRedirectToList(Post("/admin/article/add", Article("plain")));
  EXPECT_FALSE(NewID("plain").empty());
  EXPECT_EQ(Column("plain", "is_active"), "0");
  EXPECT_EQ(Links(), kSeededLinks);
}

TEST_F(AdminArticlesTest, RefusedAddsShowTheFormAgainAndWriteNothing) {
  ASSERT_EQ(Get("/", {}).status, 200);
  // Written straight to the database after "/" was fetched, so the cached page still has the old
  // title. If a refused save flushed the cache, the last fetch of "/" in this test would show the
  // new one.
  db_->Exec("UPDATE article SET title = 'Изменено в базе' WHERE id = 1");
  struct Case {
    const char* name;
    std::string body;
    std::string field, next, message;
  };
  // field is where the message belongs and next is the form field after it: url, publish_time,
  // image, text. Keep the taken address first, since the test posts cases[0] again for its tags.
  const std::vector<Case> cases = {
      {"address of another article", Article("first", {{"tag", "3"}, {"tag", "1"}}), "url",
       "publish_time", kTaken},
      {"not a calendar day", Article("x", {{"publish_time", "2024-13-45"}}), "publish_time",
       "image", kBadDate},
      {"not a date", Article("x", {{"publish_time", "abc"}}), "publish_time", "image", kBadDate},
      {"empty image", Article("x", {{"image", ""}}), "image", "text", "Картинка должен быть URI"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse r = Post("/admin/article/add", c.body);
    EXPECT_EQ(r.status, 200);
    // The status is 200 for a refused form, so only the message and its place under the right
    // field tell the cases apart.
    ExpectMessageAfter(r.body, c.field, c.next, c.message);
    EXPECT_EQ(Articles(), 3u);
    EXPECT_EQ(Links(), kSeededLinks);
  }
  // This body posts tags 3 and 1 but not 2. The form shown again must tick exactly those, which
  // shows that it is filled from the request.
  HttpResponse again = Post("/admin/article/add", cases[0].body);
  EXPECT_TRUE(Contains(again.body, "value=\"Статья first\"")) << "posted values kept";
  EXPECT_TRUE(Checked(again.body, "3"));
  EXPECT_TRUE(Checked(again.body, "1"));
  EXPECT_FALSE(Checked(again.body, "2"));
  EXPECT_FALSE(Contains(Get("/", {}).body, "Изменено в базе")) << "the cache was not flushed";
  EXPECT_EQ(peer_->MailCount(), 0u);
}

// An empty title alone would bring the form back with a message. A tag value that is not a number
// wins over that and fails the request as a whole, with a mail, although the tag before it is
// valid.
TEST_F(AdminArticlesTest, ANonIntegerTagIsAnInternalErrorEvenWithAMissingTitle) {
  HttpResponse r =
      Post("/admin/article/add", Article("x", {{"title", ""}, {"tag", "1"}, {"tag", "abc"}}));
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(Contains(r.body, "Внутренняя ошибка"));
  EXPECT_EQ(Articles(), 3u);
  EXPECT_EQ(Links(), kSeededLinks);
  auto mail = peer_->WaitMail(0);
  ASSERT_TRUE(mail);
  EXPECT_TRUE(Contains(mail->content, "Код: 500\r\nТекст: tag: id \"abc\"")) << mail->content;
}

TEST_F(AdminArticlesTest, EditShowsTheStoredArticle) {
  // Written raw, the closing textarea tag in this text would end the field early and the rest
  // would become live markup in the editor.
  db_->Exec("UPDATE article SET text = '<p>a</p></textarea><b id=\"out\">x</b>' WHERE id = 1");
  HttpResponse r = Get("/admin/article/edit/1");
  EXPECT_EQ(r.status, 200);
  // The date input takes only a date, so the stored 2021-03-05 09:04:05 is cut to its first part.
  // The time is not lost on saving, as the edit test checks.
  EXPECT_TRUE(Contains(r.body, "name=\"publish_time\" type=\"date\" value=\"2021-03-05\""));
  EXPECT_TRUE(Checked(r.body, "1"));
  EXPECT_TRUE(Checked(r.body, "2"));
  EXPECT_FALSE(Checked(r.body, "3"));
  EXPECT_TRUE(Contains(r.body, "value=\"Первая статья\""));
  EXPECT_TRUE(Contains(r.body, "&lt;/textarea&gt;&lt;b id=&#34;out&#34;&gt;"))
      << "text stays inside";
  EXPECT_FALSE(Contains(r.body, "<b id=\"out\">"));
  EXPECT_TRUE(Contains(r.body, "name=\"is_active\" value=\"on\" checked>"));
  EXPECT_TRUE(Contains(r.body, "name=\"action\" value=\"apply\"")) << "the second button";

  HttpResponse hostile = Get("/admin/article/edit/2");
  EXPECT_TRUE(
      Contains(hostile.body, "value=\"Вторая &#34;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\""));
  EXPECT_FALSE(Contains(hostile.body, "<script>alert"));
  EXPECT_FALSE(Contains(Get("/admin/article/add").body, "value=\"apply\"")) << "not when adding";
}

TEST_F(AdminArticlesTest, EditSavesValuesAndChangesTheLinks) {
  // Fetched only to fill the cache before the edit. The C++ tag's page matters most: it is cached
  // while article 1 is not yet linked to that tag.
  for (const char* page : {"/", "/tag/php", "/tag/cpp", "/article/first", "/article/second"}) {
    Get(page, {});
  }
  // Linked to 1 and 2; 2 and 3 posted; its own address kept; a posted id changes nothing.
  HttpResponse r = Post("/admin/article/edit/1", Article("first", {{"title", "Новое название"},
                                                                   {"id", "2"},
                                                                   {"ID", "2"},
                                                                   {"is_active", "on"},
                                                                   {"tag", "2"},
                                                                   {"tag", "3"}}));
  ExpectRedirectToList(r);
  EXPECT_EQ(Column("first", "title"), "Новое название");
  // The date comes from the form and the time from the stored row: 2030-01-02 joined with
  // 09:04:05.
  EXPECT_EQ(Column("first", "publish_time"), "2030-01-02 09:04:05") << "the time of day is kept";
  EXPECT_EQ(Column("first", "preview_text"), "NULL");
  // Article 2 keeps its title although id and ID were posted as 2. The article to update is taken
  // from the path.
  EXPECT_EQ(Column("second", "title"), "Вторая \"><script>alert(1)</script>");
  // Tag 1 was not posted and is unlinked, tag 2 stays, tag 3 is added, and the link of article 2
  // is untouched.
  EXPECT_EQ(Links(), (std::vector<std::string>{"1-2", "1-3", "2-1"}));
  EXPECT_TRUE(Contains(Get("/", {}).body, "Новое название"));
  EXPECT_TRUE(Contains(Get("/tag/cpp", {}).body, "Новое название"));
  EXPECT_TRUE(Contains(Get("/article/second", {}).body, "Новое название")) << "the sidebar";

  // No tag posted unlinks every tag.
  ExpectRedirectToList(Post("/admin/article/edit/1", Article("first", {{"is_active", "on"}})));
  EXPECT_EQ(Links(), (std::vector<std::string>{"2-1"}));
  EXPECT_EQ(Get("/tag/php", {}).status, 200);
  // The second post gave no title, so the article now has the default one, "Статья first". That is
  // the text to look for here, not the title of the first edit.
  EXPECT_FALSE(Contains(Get("/tag/php", {}).body, "Статья first"));
  EXPECT_EQ(peer_->MailCount(), 0u);
}

TEST_F(AdminArticlesTest, EditActionSaveReturnsToTheListAnyOtherStaysOnTheEditor) {
  struct Case {
    std::string target;
    Fields action;
    bool stays;
  };
  // Only the value apply keeps the author on the editor, and it counts from the form body as well
  // as from the query string. An empty or missing action behaves like save.
  const std::vector<Case> cases = {
      {"/admin/article/edit/1", {{"action", "save"}}, false},
      {"/admin/article/edit/1", {{"action", ""}}, false},
      {"/admin/article/edit/1", {}, false},
      {"/admin/article/edit/1", {{"action", "apply"}}, true},
      {"/admin/article/edit/1?action=apply", {}, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + (c.action.empty() ? "none" : c.action[0].second));
    // Caches "/" again in each round. Since every round also saves a different title, finding that
    // title on "/" afterwards proves a flush by this very post.
    Get("/", {});
    const std::string title = "Название " + std::to_string(++n);
    Fields fields{{"title", title}, {"is_active", "on"}, {"tag", "3"}};
    fields.insert(fields.end(), c.action.begin(), c.action.end());
    HttpResponse r = Post(c.target, Article("first", fields));
    EXPECT_EQ(Column("first", "title"), title) << "saved either way";
    EXPECT_TRUE(Contains(Get("/", {}).body, title)) << "flushed either way";
    if (!c.stays) {
      ExpectRedirectToList(r);
      continue;
    }
    EXPECT_EQ(r.status, 200);
    // The editor that stays open must show the values just saved, with tag 3 ticked and tag 1 no
    // longer ticked, and without any field error.
    EXPECT_TRUE(Contains(r.body, "value=\"" + title + "\""));
    EXPECT_TRUE(Contains(r.body, "value=\"2030-01-02\""));
    EXPECT_TRUE(Checked(r.body, "3"));
    EXPECT_FALSE(Checked(r.body, "1"));
    EXPECT_TRUE(Contains(r.body, "name=\"action\" value=\"apply\""));
    EXPECT_FALSE(Contains(r.body, "field__error"));
  }
}

// The address belongs to article 2, so article 1 may not take it. Posting an article's own address
// is accepted, as the other edit tests do, so the check has to leave out the article being edited.
TEST_F(AdminArticlesTest, EditRefusesAnotherArticlesAddress) {
  HttpResponse r = Post("/admin/article/edit/1", Article("second", {{"tag", "3"}}));
  EXPECT_EQ(r.status, 200);
  ExpectMessageAfter(r.body, "url", "publish_time", kTaken);
  EXPECT_TRUE(Checked(r.body, "3"));
  EXPECT_EQ(Column("first", "title"), "Первая статья");
  EXPECT_EQ(Links(), kSeededLinks);
}

TEST_F(AdminArticlesTest, MissingAndImpossibleIds) {
  HttpResponse edit = Get("/admin/article/edit/99");
  EXPECT_EQ(edit.status, 404);
  EXPECT_TRUE(Contains(edit.body, "Страница не найдена"));
  // Twenty nines do not fit in 64 bits, whose largest unsigned value is 18446744073709551615. Such
  // an id must end as a page not found, not as an internal error.
  EXPECT_TRUE(
      Contains(Get("/admin/article/edit/99999999999999999999").body, "Страница не найдена"));
  EXPECT_EQ(peer_->MailCount(), 0u);

  // Also "Удалить" pressed for an article another tab has deleted already.
  for (const char* method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    // Comparing through string_view compares the characters. With two plain char pointers, ==
    // would compare addresses.
    HttpResponse removal = method == std::string_view("GET") ? Get("/admin/article/delete/99")
                                                             : Post("/admin/article/delete/99", "");
    EXPECT_EQ(removal.status, 404);
    EXPECT_TRUE(Contains(removal.body, "Страница не найдена"));
  }
  EXPECT_EQ(peer_->MailCount(), 0u);
  EXPECT_EQ(Links(), kSeededLinks);
}

// GET only shows the confirmation and must leave all three articles in place; the POST does the
// deleting. Deleting article 1 takes its links 1-1 and 1-2 along and leaves 2-1.
TEST_F(AdminArticlesTest, DeleteAsksFirstThenRemovesTheLinksAndTheArticle) {
  ASSERT_TRUE(Contains(Get("/", {}).body, "Первая статья"));
  HttpResponse confirm = Get("/admin/article/delete/2");
  EXPECT_EQ(confirm.status, 200);
  EXPECT_TRUE(Contains(confirm.body, "Вторая &#34;&gt;&lt;script&gt;alert(1)&lt;/script&gt;"));
  EXPECT_TRUE(Contains(confirm.body, "method=\"post\""));
  EXPECT_TRUE(Contains(confirm.body, "href=\"/admin\""));
  EXPECT_EQ(Articles(), 3u);

  ExpectRedirectToList(Post("/admin/article/delete/1", ""));
  EXPECT_EQ(Column("first", "id"), "");
  EXPECT_EQ(Links(), (std::vector<std::string>{"2-1"}));
  EXPECT_FALSE(Contains(Get("/", {}).body, "Первая статья"));
  EXPECT_TRUE(Contains(Get("/article/first", {}).body, "Страница не найдена"));
}

// The database refuses the link insert that follows the article's row (a
// trigger stands in for any refusal): the request fails as a whole.
TEST_F(AdminArticlesTest, AWriteFailingPartWayLeavesNothingAndFlushesNothing) {
  // Only links to tag 3 are refused, so a request can get past its article row, and past a link to
  // tag 1, before it fails. That gives the rollback something to undo.
  db_->Exec(
      "CREATE TRIGGER refuse_tag_3 BEFORE INSERT ON article_tag FOR EACH ROW "
      "BEGIN IF NEW.tag_id = 3 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'link refused'; "
      "END IF; END");
  ASSERT_EQ(Get("/", {}).status, 200);
  // Changed behind the app's back: shows on "/" only after a flush.
  db_->Exec("UPDATE article SET title = 'Изменено в базе' WHERE id = 2");

  HttpResponse add = Post("/admin/article/add",
                          Article("half", {{"is_active", "on"}, {"tag", "1"}, {"tag", "3"}}));
  EXPECT_TRUE(Contains(add.body, "Внутренняя ошибка"));
  EXPECT_EQ(NewID("half"), "") << "the article row was rolled back";

  HttpResponse edit =
      Post("/admin/article/edit/1", Article("first", {{"title", "Не сохранится"}, {"tag", "3"}}));
  EXPECT_TRUE(Contains(edit.body, "Внутренняя ошибка"));
  EXPECT_EQ(Column("first", "title"), "Первая статья") << "the update was rolled back";

  // The edit would have replaced links 1-1 and 1-2 with 1-3. All seeded links being back shows
  // that removing the old links belongs to the same transaction as the update.
  EXPECT_EQ(Links(), kSeededLinks);
  EXPECT_FALSE(Contains(Get("/", {}).body, "Изменено в базе")) << "no flush";
  // One mail for each of the two failed requests. 1644 is MySQL's error number for a condition
  // raised by SIGNAL, and the text is the trigger's own.
  for (std::size_t i = 0; i < 2; ++i) {
    auto mail = peer_->WaitMail(i);
    ASSERT_TRUE(mail);
    EXPECT_TRUE(Contains(mail->content, "Код: 500\r\nТекст: Error 1644: link refused"))
        << mail->content;
  }
  // The app's connections came out of their transactions clean.
  ExpectRedirectToList(Post("/admin/article/add", Article("whole", {{"tag", "1"}})));
  EXPECT_FALSE(NewID("whole").empty());
}

// Two saves of one address at once: the check passes for both, and the
// database's unique key refuses the later write. The test holds an
// uncommitted row with the address, so the handler's check finds it free and
// its write waits on the key until the test commits.
TEST_F(AdminArticlesTest, AnAddressTakenBetweenCheckAndWriteShowsTheMessage) {
  struct Case {
    const char* name;
    std::string path, address;
  };
  const std::vector<Case> cases = {
      {"add", "/admin/article/add", "race-add"},
      {"edit", "/admin/article/edit/1", "race-edit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The transaction stays open after this call, and the COMMIT below goes through the same db_
    // object to end it.
    db_->Exec(
        "START TRANSACTION; INSERT INTO article (url, publish_time, title, text, is_active) "
        "VALUES ('" +
        c.address + "', '2020-01-01', 'Соперник', 'x', 1)");
    // The post needs its own thread: it cannot finish before the COMMIT, which this thread has to
    // send.
    auto pending = std::async(std::launch::async, [&] {
      return Post(c.path, Article(c.address, {{"tag", "3"}}));
    });
    // The result is kept and asserted only after the COMMIT. Leaving the test earlier would
    // destroy the future, whose destructor waits for the post, while the post may still be waiting
    // for the key.
    const bool waited = WaitForWrite("article");
    db_->Exec("COMMIT");
    ASSERT_TRUE(waited) << "the handler's write never waited on the key";
    HttpResponse r = pending.get();
    EXPECT_EQ(r.status, 200);
    ExpectMessageAfter(r.body, "url", "publish_time", kTaken);
    // The rival's row must survive unchanged. The edit case would otherwise have put the same
    // address on article 1.
    EXPECT_EQ(Column(c.address, "title"), "Соперник");
  }
  EXPECT_EQ(Column("first", "title"), "Первая статья");
  EXPECT_EQ(Links(), kSeededLinks);
  // A duplicate address found by the database is answered as a form message, so unlike the refused
  // link insert it sends no mail.
  EXPECT_EQ(peer_->MailCount(), 0u);
}

TEST_F(AdminArticlesTest, TitlesTypedInTheFormShowAsTextOnThePublicPage) {
  const std::string title = "Шаблоны vector<int> & <script>document.title='x'</script>";
  ExpectRedirectToList(
      Post("/admin/article/add", Article("templates", {{"title", title}, {"is_active", "on"}})));
  HttpResponse page = Get("/article/templates", {});
  EXPECT_EQ(page.status, 200);
  // The line break after the first word belongs to the page's own heading and stays markup, while
  // every special character of the typed title becomes an entity. The apostrophes are escaped too.
  EXPECT_TRUE(Contains(page.body,
                       "Статья<br>Шаблоны vector&lt;int&gt; &amp; "
                       "&lt;script&gt;document.title=&#39;x&#39;&lt;/script&gt;"))
      << page.body;
  EXPECT_FALSE(Contains(page.body, "<script>document"));
}

TEST_F(AdminArticlesTest, CrossSiteAndOversizedPostsWriteNothing) {
  // The form itself is a valid one. Only the foreign Origin header makes the difference, and the
  // delete below is refused for Sec-Fetch-Site in the same way.
  HttpResponse cross = Post("/admin/article/add", Article("evil"), kURLEncoded,
                            {{"Origin", "https://evil.example"}});
  EXPECT_EQ(cross.status, 403);
  HttpResponse removal =
      Post("/admin/article/delete/1", "", kURLEncoded, {{"Sec-Fetch-Site", "cross-site"}});
  EXPECT_EQ(removal.status, 403);
  // Refused from its announced length, before the body is read.
  testsupport::HttpClient client(app_->Port());
  // Announces 5 MiB (5 * 1024 * 1024 bytes) but sends no body. A server that waited for the body
  // before deciding would not answer this request.
  auto huge = client.RoundTrip(testsupport::BuildRequest("POST", "/admin/article/add",
                                                         {{"Authorization", kAdminAuth},
                                                          {"Content-Type", kURLEncoded},
                                                          {"Content-Length", "5242880"}}));
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->status, 413);
  EXPECT_TRUE(Contains(huge->body, "Внутренняя ошибка"));
  // Checked once after all three requests: neither the add was stored nor article 1 deleted.
  EXPECT_EQ(Articles(), 3u);
  EXPECT_EQ(Links(), kSeededLinks);
}

}  // namespace
