// Writing articles in the real binary over a real database: Markdown stored with the HTML
// made from it, the previews and their policy, the addresses a form accepts and how they
// are reached, the time of day an edit keeps, the suggested address, the save notice, and
// the list's pages and filter.
#include <gtest/gtest.h>

#include <ctime>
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
using Fields = testsupport::FormFields;

// Compared with the header as one exact string, so the order and spacing of the directives count.
// A bare sandbox lets no script run in the preview, while frame-ancestors 'self' still lets the
// site's own pages frame it. Images may come from any host.
constexpr char kPreviewPolicy[] =
    "sandbox; default-src 'self'; img-src * data:; style-src 'self' 'unsafe-inline'; "
    "frame-ancestors 'self'; base-uri 'none'; form-action 'none'";
constexpr char kBadAddress[] = "URL может содержать только буквы, цифры и знаки - _ . ~";
// Both names consist of characters the rule above permits, so they need a check and a message of
// their own. Clients resolve "." and ".." as path segments, so "/article/.." would lead to another
// page.
constexpr char kDotAddress[] = "URL не может быть «.» или «..»";

// Article 1 is published, article 2 a draft; tag 1 is used by article 1.
constexpr char kSeed[] = R"sql(
INSERT INTO tag (id, tag, url) VALUES (1, 'Go', 'go');
INSERT INTO article (id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, is_active) VALUES
  (1, 'first', '2021-03-05 09:04:05', 'Первая статья', '/img/1.png', '<p>Один</p>', NULL, NULL, NULL, 1),
  (2, 'draft', '2022-01-01 10:20:30', 'Черновик 50% готов', NULL, '<p>Два</p>', NULL, NULL, NULL, 0);
INSERT INTO article_tag (article_id, tag_id) VALUES (1, 1);
)sql";

// The include line, the template argument and the comment bring in <, > and &, so one source shows
// whether code is escaped on the article page, in the preview and in the editor. The Cyrillic
// heading exercises the generated anchor.
constexpr char kSource[] =
    "## Пример\n\n```cpp\n#include <vector>\nstd::vector<epoll_event> events; // a & b\n```\n";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

using testsupport::Article;

// Row counts in the tests build on the seed's two articles and one tag, so a row added to the seed
// changes expected numbers in several of them.
class AdminWritingTest : public testsupport::AdminSiteTest {
 protected:
  AdminWritingTest() : AdminSiteTest("admin_writing", kSeed) {}

  // Reads one column of the first matching article as text. No row gives "", and an SQL NULL gives
  // "NULL", so tests can tell a refused article from one stored without a source. An empty stored
  // value looks the same as a missing row. Both arguments go into the statement as they are, and
  // there is no ordering, so the condition should match a single article.
  std::string Column(const std::string& where, const std::string& column) {
    auto rows = db_->Query("SELECT " + column + " FROM article WHERE " + where);
    if (rows.empty()) return "";
    return rows[0][0].value_or("NULL");
  }
};

TEST_F(AdminWritingTest, MarkdownIsStoredWithItsHTMLShownEscapedAndEditedAsItsSource) {
  HttpResponse saved =
      Post("/admin/article/add",
           Article("epoll", {{"format", "markdown"}, {"text", kSource}, {"is_active", "on"}}));
  // An assertion that stops the test: the lines below read the new row and build addresses from
  // its id.
  ASSERT_EQ(saved.status, 302) << saved.body;
  EXPECT_EQ(Column("url = 'epoll'", "markdown"), kSource);
  const std::string html = Column("url = 'epoll'", "text");
  // The anchor keeps the Cyrillic letters and only lowers their case: "Пример" becomes "пример".
  EXPECT_TRUE(Contains(html, "<h2 id=\"пример\">Пример</h2>")) << html;
  EXPECT_TRUE(Contains(html, "<pre><code class=\"language-cpp\"><span class=\"hl-misc\">#include"))
      << html;
  EXPECT_TRUE(Contains(html, "&lt;vector&gt;") && Contains(html, "std::vector&lt;epoll_event&gt;"))
      << html;
  EXPECT_TRUE(Contains(html, "// a &amp; b")) << html;

  HttpResponse page = Get("/article/epoll", {});
  EXPECT_EQ(page.status, 200);
  // The whole stored fragment must occur in the page byte for byte, so rendering the Markdown a
  // second time or escaping the HTML again would fail here.
  EXPECT_TRUE(Contains(page.body, html)) << "the page shows the stored HTML as it is";
  EXPECT_FALSE(Contains(page.body, "#include <vector>"));

  const std::string id = Column("url = 'epoll'", "id");
  HttpResponse edit = Get("/admin/article/edit/" + id);
  // The editor shows the Markdown source, escaped once for the page: "<vector>" appears as
  // "&lt;vector&gt;", and the browser turns it back into the source when the form is posted.
  EXPECT_TRUE(Contains(edit.body, "## Пример\n\n```cpp\n#include &lt;vector&gt;\n")) << edit.body;
  EXPECT_TRUE(Contains(edit.body, "name=\"format\" value=\"markdown\" checked>"));
  EXPECT_FALSE(Contains(edit.body, "name=\"format\" value=\"html\" checked>"));

  // Switched to HTML, the text is the HTML as posted and the source is gone.
  ASSERT_EQ(Post("/admin/article/edit/" + id,
                 Article("epoll", {{"format", "html"}, {"text", "<p>Снова HTML</p>"}}))
                .status,
            302);
  // "NULL" rather than "" also proves that the row is still there, with its source cleared.
  EXPECT_EQ(Column("id = " + id, "markdown"), "NULL");
  EXPECT_EQ(Column("id = " + id, "text"), "<p>Снова HTML</p>");
}

TEST_F(AdminWritingTest, AFormWithoutAFormatIsHTMLAsBefore) {
  const std::string text = "<p>a &amp; b</p><pre><code>int x;</code></pre>";
  ASSERT_EQ(Post("/admin/article/add", Article("plain", {{"text", text}})).status, 302);
  EXPECT_EQ(Column("url = 'plain'", "text"), text);
  EXPECT_EQ(Column("url = 'plain'", "markdown"), "NULL");
  // The editor offers Markdown for a new article, and HTML for one stored without a source.
  EXPECT_TRUE(
      Contains(Get("/admin/article/add").body, "name=\"format\" value=\"markdown\" checked>"));
  EXPECT_TRUE(
      Contains(Get("/admin/article/edit/1").body, "name=\"format\" value=\"html\" checked>"));

  // An unknown format is a form error like any other: status 200 with the form and its message.
  // The empty id below shows that no row was written.
  HttpResponse unknown = Post("/admin/article/add", Article("odd", {{"format", "rst"}}));
  EXPECT_EQ(unknown.status, 200);
  EXPECT_TRUE(Contains(unknown.body, "Формат должен быть html или markdown"));
  EXPECT_EQ(Column("url = 'odd'", "id"), "");
}

TEST_F(AdminWritingTest, PreviewsAreFramedOnlyByTheSiteAndNeverStored) {
  // The date is deliberately unreadable and the address belongs to no article: a preview must work
  // on a form that could not be saved yet. The tag in the title must come out as text.
  HttpResponse live = Post("/admin/preview", Form({{"title", "Ещё не сохранена <b>"},
                                                   {"url", "unsaved"},
                                                   {"format", "markdown"},
                                                   {"text", kSource},
                                                   {"publish_time", "не дата"}}));
  EXPECT_EQ(live.status, 200) << live.body;
  EXPECT_EQ(live.Header("Content-Security-Policy"), kPreviewPolicy);
  // X-Frame-Options: DENY would contradict the frame-ancestors 'self' of the policy, so the header
  // has to be absent here, unlike on the other admin pages.
  EXPECT_FALSE(live.HasHeader("X-Frame-Options"));
  EXPECT_EQ(live.Header("Cache-Control"), "no-store");
  EXPECT_EQ(live.Header("X-Robots-Tag"), "noindex");
  EXPECT_TRUE(Contains(live.body, "Статья<br>Ещё не сохранена &lt;b&gt;"));
  EXPECT_TRUE(Contains(live.body, "std::vector&lt;epoll_event&gt;"));
  EXPECT_TRUE(Contains(live.body, "href=\"/article/first\">Первая статья</a>"))
      << "the reader's sidebar";
  EXPECT_EQ(db_->Query("SELECT id FROM article").size(), 2u);
  // Nothing of the preview was kept for the reader pages: they read the sidebar anew.
  db_->Exec("UPDATE article SET title = 'Изменено в базе' WHERE id = 1");
  // The title was changed directly in the database, so the server had no save to react to. Had the
  // preview left its sidebar in a cache, the old title would still appear.
  EXPECT_TRUE(
      Contains(Get("/article/first", {}).body, "href=\"/article/first\">Изменено в базе</a>"));
  EXPECT_EQ(Get("/article/unsaved", {}).status, 404);
  EXPECT_EQ(Post("/admin/preview", "x", "text/plain").status, 422);

  HttpResponse draft = Get("/admin/article/preview/2");
  EXPECT_EQ(draft.status, 200);
  EXPECT_TRUE(Contains(draft.body, "Черновик: читатели его не видят"));
  EXPECT_TRUE(Contains(draft.body, "Статья<br>Черновик 50% готов"));
  // The preview of a stored article must carry the same protective headers as the live one, so the
  // live answer, already checked above, serves as the expected value.
  for (const char* name : {"Content-Security-Policy", "Cache-Control", "X-Robots-Tag"}) {
    EXPECT_EQ(draft.Header(name), live.Header(name)) << name;
  }
  EXPECT_FALSE(draft.HasHeader("X-Frame-Options"));
  EXPECT_FALSE(Contains(Get("/admin/article/preview/1").body, "Черновик: читатели его не видят"));
  EXPECT_EQ(Get("/admin/article/preview/99").status, 404);
  // The draft stays hidden from readers, also after its preview.
  EXPECT_EQ(Get("/article/draft", {}).status, 404);
  // The seeded address "draft" serves as the search word, so these two checks fail if the word
  // appears anywhere in the sitemap or the feed.
  EXPECT_FALSE(Contains(Get("/sitemap.xml", {}).body, "draft"));
  EXPECT_FALSE(Contains(Get("/feed.xml", {}).body, "draft"));
  // Every other admin page still refuses to be framed.
  for (const char* path : {"/admin", "/admin/article/edit/1", "/admin/tag"}) {
    HttpResponse other = Get(path);
    EXPECT_EQ(other.Header("X-Frame-Options"), "DENY") << path;
    EXPECT_FALSE(Contains(other.Header("Content-Security-Policy"), "frame-ancestors 'self'"))
        << path;
  }
  EXPECT_EQ(Get("/admin/article/preview/2", {}).status, 401) << "behind the login";
}

TEST_F(AdminWritingTest, AddressesThatCannotBeServedAreRefusedAndTheRestAreReachedEncoded) {
  struct Case {
    std::string address;
    const char* message;  // nullptr: accepted
  };
  // The first seven hold a character outside the permitted set: a space, a slash, a question mark,
  // a hash, a percent sign or a tab. The last two are accepted and show that non-Latin letters and
  // all four permitted signs pass.
  const std::vector<Case> cases = {
      {" leading", kBadAddress}, {"моя заметка", kBadAddress}, {"a/b", kBadAddress},
      {"asan?x=1", kBadAddress}, {"a#b", kBadAddress},         {"50%", kBadAddress},
      {"tab\tx", kBadAddress},   {".", kDotAddress},           {"..", kDotAddress},
      {"моя-заметка", nullptr},  {"v1.2_rc~1", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    // The article is posted as active because an accepted one is fetched below without a login,
    // and a draft would answer 404.
    HttpResponse article = Post("/admin/article/add", Article(c.address, {{"is_active", "on"}}));
    HttpResponse tag =
        Post("/admin/tag/add", Form({{"tag", "Тег " + c.address}, {"url", c.address}}));
    if (c.message) {
      EXPECT_EQ(article.status, 200);
      // The message has to stand between the url input and the publish_time input. In the tag form
      // url is the last field, so the second call passes an empty name for the next one.
      ExpectMessageAfter(article.body, "url", "publish_time", c.message);
      EXPECT_EQ(tag.status, 200);
      ExpectMessageAfter(tag.body, "url", "", c.message);
      continue;
    }
    EXPECT_EQ(article.status, 302) << article.body;
    EXPECT_EQ(tag.status, 302) << tag.body;
    const std::string encoded = testsupport::PercentEncode(c.address);
    EXPECT_EQ(Get("/article/" + encoded, {}).status, 200);
    EXPECT_EQ(Get("/tag/" + encoded, {}).status, 200);
    EXPECT_TRUE(Contains(Get("/", {}).body, "href=\"/article/" + encoded + "\""));
  }
  // Two seeded articles and two accepted make four; one seeded tag and two accepted make three.
  // None of the nine refused addresses left a row in either table.
  EXPECT_EQ(db_->Query("SELECT id FROM article").size(), 4u);
  EXPECT_EQ(db_->Query("SELECT id FROM tag").size(), 3u);

  // Linked from the sitemap, percent-encoded; a path that is not UTF-8 is not found.
  db_->Exec(
      "INSERT INTO article_tag (article_id, tag_id) SELECT a.id, t.id FROM article a, tag t "
      "WHERE a.url = 'моя-заметка' AND t.url = 'моя-заметка'");
  // The link above went into the database without passing through the server. A save through the
  // form follows it, so that pages cached earlier in the test are renewed before the sitemap is
  // read.
  ASSERT_EQ(Post("/admin/article/edit/1", Article("first", {{"is_active", "on"}})).status, 302);
  const std::string sitemap = Get("/sitemap.xml", {}).body;
  // The closing "<" marks the end of the address, so a longer one with the same beginning would
  // not match. Each Cyrillic letter becomes two encoded bytes, and the hyphen stays as it is.
  EXPECT_TRUE(
      Contains(sitemap, "/article/%D0%BC%D0%BE%D1%8F-%D0%B7%D0%B0%D0%BC%D0%B5%D1%82%D0%BA%D0%B0<"))
      << sitemap;
  EXPECT_TRUE(
      Contains(sitemap, "/tag/%D0%BC%D0%BE%D1%8F-%D0%B7%D0%B0%D0%BC%D0%B5%D1%82%D0%BA%D0%B0<"));
  // Three ways for a path to be malformed: %D0 opens a two-byte UTF-8 sequence that never ends,
  // %FF occurs in no UTF-8 text, and the last percent sign has no hex digits after it.
  for (const char* path : {"/article/%D0", "/tag/%FF", "/article/50%"}) {
    HttpResponse missing = Get(path, {});
    EXPECT_EQ(missing.status, 404) << path;
    EXPECT_TRUE(Contains(missing.body, "Страница не найдена")) << path;
  }
  EXPECT_EQ(peer_->MailCount(), 0u);
}

TEST_F(AdminWritingTest, AnEditKeepsTheTimeOfDayAndANewArticleOfTodayGetsTheTimeNow) {
  // Saved unchanged, as the form shows it: only the date travels.
  ASSERT_EQ(Post("/admin/article/edit/2", Form({{"title", "Черновик 50% готов"},
                                                {"url", "draft"},
                                                {"text", "<p>Два</p>"},
                                                {"image", "/img/2.png"},
                                                {"publish_time", "2022-01-01"}}))
                .status,
            302);
  // Only the date was posted, so 10:20:30 can come only from the stored row. Without that rule
  // each edit would move the article to midnight.
  EXPECT_EQ(Column("id = 2", "publish_time"), "2022-01-01 10:20:30");

  // The clock is read before and after the request, and the stored time must lie between the two
  // readings, with a second of tolerance on either side.
  const std::time_t before = std::time(nullptr);
  std::tm local{};
  localtime_r(&before, &local);
  char today[16];
  std::strftime(today, sizeof today, "%Y-%m-%d", &local);
  ASSERT_EQ(Post("/admin/article/add", Article("today", {{"publish_time", today}})).status, 302);
  const std::time_t after = std::time(nullptr);
  // Seconds since the epoch can be compared directly with std::time, with no date text to parse.
  const std::string stored = Column("url = 'today'", "UNIX_TIMESTAMP(publish_time)");
  // The database reads the local time in its own zone; the test's and the server's agree.
  EXPECT_GE(std::stoll(stored), static_cast<long long>(before) - 1) << stored;
  EXPECT_LE(std::stoll(stored), static_cast<long long>(after) + 1) << stored;
  ASSERT_EQ(Post("/admin/article/add", Article("later")).status, 302);
  // The helper's default date is not today, so the time of day is midnight rather than the present
  // time.
  EXPECT_EQ(Column("url = 'later'", "publish_time"), "2030-01-02 00:00:00");
}

TEST_F(AdminWritingTest, TheSuggestedAddressOfATitle) {
  HttpResponse slug =
      Get("/admin/slug?title=" + testsupport::PercentEncode("Асинхронный ввод-вывод в Linux"));
  EXPECT_EQ(slug.status, 200);
  EXPECT_EQ(slug.Header("Content-Type"), "text/plain; charset=utf-8");
  // The title is transliterated and lowered, spaces become hyphens and the existing hyphen stays:
  // "ввод-вывод в" gives "vvod-vyvod-v".
  EXPECT_EQ(slug.body, "asinkhronnyy-vvod-vyvod-v-linux");
  EXPECT_EQ(Get("/admin/slug").body, "");
  EXPECT_EQ(Get("/admin/slug?title=x", {}).status, 401);
}

TEST_F(AdminWritingTest, TheNextPageSaysOnceThatTheSaveWorked) {
  HttpResponse saved = Post("/admin/article/add", Article("noted", {{"is_active", "on"}}));
  ASSERT_EQ(saved.status, 302);
  const std::string id = Column("url = 'noted'", "id");
  const std::string cookie = saved.Header("Set-Cookie");
  // The redirect carries the notice in a cookie that names the article. It lasts a minute, is sent
  // only under /admin and is out of reach of scripts.
  EXPECT_EQ(cookie,
            "admin_saved=article-" + id + "; Max-Age=60; Path=/admin; HttpOnly; SameSite=Strict");

  // Headers given here replace the default ones, so the login has to be named again beside the
  // cookie.
  HttpResponse list =
      Get("/admin", {{"Authorization", kAdminAuth}, {"Cookie", "admin_saved=article-" + id}});
  EXPECT_TRUE(Contains(list.body,
                       "Статья сохранена <a href=\"/article/noted\" target=\"_blank\" "
                       "rel=\"noopener\">Открыть на сайте</a>"))
      << list.body;
  // Max-Age=0 makes the browser drop the cookie as the notice is shown. The request below, sent
  // without it, stands for the next page view.
  EXPECT_EQ(list.Header("Set-Cookie"),
            "admin_saved=; Max-Age=0; Path=/admin; HttpOnly; SameSite=Strict");
  EXPECT_FALSE(Contains(Get("/admin").body, "Статья сохранена")) << "once";

  // A draft has no page on the site; a tag says so on the tag list.
  ASSERT_EQ(Post("/admin/article/add", Article("hidden")).status, 302);
  HttpResponse draftList =
      Get("/admin", {{"Authorization", kAdminAuth},
                     {"Cookie", "admin_saved=article-" + Column("url = 'hidden'", "id")}});
  // The paragraph closes right after the words, which proves that no link follows them.
  EXPECT_TRUE(Contains(draftList.body, "Статья сохранена</p>")) << draftList.body;
  HttpResponse tag = Post("/admin/tag/add", Form({{"tag", "Сети"}, {"url", "net"}}));
  // The first 18 characters are exactly the cookie's name and value with the semicolon. Tags use 0
  // in place of an id, since their notice links to nothing.
  EXPECT_EQ(tag.Header("Set-Cookie").substr(0, 18), "admin_saved=tag-0;");
  EXPECT_TRUE(Contains(
      Get("/admin/tag", {{"Authorization", kAdminAuth}, {"Cookie", "admin_saved=tag-0"}}).body,
      "Тег сохранён"));

  // "Применить" stays on the editor, which says so itself.
  HttpResponse applied = Post("/admin/article/edit/" + id,
                              Article("noted", {{"is_active", "on"}, {"action", "apply"}}));
  EXPECT_EQ(applied.status, 200);
  EXPECT_TRUE(Contains(applied.body, "Статья сохранена <a href=\"/article/noted\""));
  // A cookie here would repeat the notice on the next admin page, although the editor has already
  // shown it.
  EXPECT_FALSE(applied.HasHeader("Set-Cookie"));
}

TEST_F(AdminWritingTest, TheListPagesByFiftyAndFiltersByAPartOfTheTitle) {
  std::string rows;
  for (int i = 1; i <= 55; ++i) {
    if (!rows.empty()) rows += ", ";
    rows += "('bulk-" + std::to_string(i) + "', '2020-01-01 00:00:00', 'Пачка " +
            std::to_string(i) + "', 'x', 0)";
  }
  // With the two seeded articles this makes 57 rows, hence 50 edit links on the first page and 7
  // on the second. The new rows are inactive, and the admin list must show them all the same.
  db_->Exec("INSERT INTO article (url, publish_time, title, text, is_active) VALUES " + rows);

  // Counts edit links as a measure of the articles listed. Each search starts one character past
  // the last hit, so the loop moves on and ends when nothing more is found.
  auto editLinks = [](const std::string& body) {
    std::size_t count = 0;
    for (std::size_t at = body.find("href=\"/admin/article/edit/"); at != std::string::npos;
         at = body.find("href=\"/admin/article/edit/", at + 1)) {
      ++count;
    }
    return count;
  };
  HttpResponse first = Get("/admin");
  EXPECT_EQ(editLinks(first.body), 50u);
  EXPECT_TRUE(Contains(first.body, "href=\"/admin?page=2\" rel=\"next\""));
  EXPECT_FALSE(Contains(first.body, "rel=\"prev\""));
  HttpResponse second = Get("/admin?page=2");
  EXPECT_EQ(editLinks(second.body), 7u);
  EXPECT_TRUE(Contains(second.body, "href=\"/admin?page=1\" rel=\"prev\""));
  EXPECT_FALSE(Contains(second.body, "rel=\"next\""));
  EXPECT_TRUE(Contains(Get("/admin?page=3").body, "Ничего не найдено."));
  EXPECT_EQ(editLinks(Get("/admin?page=abc").body), 50u) << "an unreadable page is the first";

  // Matching ignores case and takes the text literally. "Пачка 5" finds 5 and 50 to 55, seven in
  // all. "%" finds only the draft with a percent sign in its title and "_" finds nothing, though
  // as LIKE wildcards they would match every title. The quoted text is likewise just a title
  // nobody used.
  const struct {
    std::string query;
    std::size_t found;
  } filters[] = {
      {"Первая", 1}, {"первая", 1}, {"Пачка 5", 7},     {"50%", 1},
      {"%", 1},      {"_", 0},      {"' OR 1=1 --", 0},
  };
  for (const auto& f : filters) {
    HttpResponse r = Get("/admin?q=" + testsupport::PercentEncode(f.query));
    EXPECT_EQ(r.status, 200) << f.query;
    EXPECT_EQ(editLinks(r.body), f.found) << f.query;
  }
  // The filter matches 55 titles, so there is a second page, and its link must keep the query or
  // the reader would leave the filtered list. The ampersand is escaped because the address stands
  // in an HTML attribute.
  EXPECT_TRUE(Contains(Get("/admin?q=%D0%9F%D0%B0%D1%87%D0%BA%D0%B0").body,
                       "href=\"/admin?page=2&amp;q=%D0%9F%D0%B0%D1%87%D0%BA%D0%B0\" rel=\"next\""));
}

}  // namespace
