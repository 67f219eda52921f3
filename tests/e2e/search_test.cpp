// Reader search in the real binary over a real database: word forms of both languages, ё,
// prefixes, every word, tags, drafts, each admin change seen by the very next search,
// escaping, paging, the answer while the index is being built, and the OpenSearch link.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/admin_site.hpp"
#include "tests/support/form_body.hpp"
#include "tests/support/http_client.hpp"

namespace {

using testsupport::Form;
using testsupport::HttpResponse;
using testsupport::PercentEncode;

// Articles 1 to 6 each serve particular queries, and article 5 is the only inactive one. It shares
// tag 1 with article 4, so a tag search would show it if drafts leaked. The 25 notes exist for
// paging: all have the same text, and each is a minute younger than the one before, which makes
// note-25 the newest. The table seq_1_to_25 comes from MariaDB's Sequence engine.
constexpr char kSeed[] = R"sql(
INSERT INTO tag (id, tag, url) VALUES (1, 'Алгоритмы', 'algo'), (2, 'Go', 'go'), (3, 'Базы', 'db');
INSERT INTO article (id, url, publish_time, title, text, preview_text, is_active) VALUES
  (1, 'cache-ru', '2022-01-10 10:00:00', 'Кэширование страниц',
   '<p>Кэш в памяти процесса ускоряет ответы.</p>', 'Анонс про память', 1),
  (2, 'cache-en', '2022-02-10 10:00:00', 'Caching pages',
   '<p>A cache in memory answers queries faster.</p>', NULL, 1),
  (3, 'tree', '2022-03-10 10:00:00', 'Новогодняя ёлка', '<p>Игрушки на ёлку и гирлянды.</p>',
   NULL, 1),
  (4, 'sort', '2022-04-10 10:00:00', 'Сортировка слиянием', '<p>Разделяй и властвуй.</p>', NULL, 1),
  (5, 'draft', '2022-05-10 10:00:00', 'Черновик про индексы', '<p>Индексы в черновике.</p>', NULL, 0),
  (6, 'hostile', '2022-06-10 10:00:00', '<script>alert(1)</script> & гирлянды',
   '<p>Про гирлянды &lt;b&gt;</p>', NULL, 1);
INSERT INTO article_tag (article_id, tag_id) VALUES (4, 1), (1, 3), (2, 3), (5, 1);
INSERT INTO article (url, publish_time, title, text, is_active)
  SELECT CONCAT('note-', seq), '2020-01-01 00:00:00' + INTERVAL seq MINUTE, CONCAT('Заметка ', seq),
         '<p>Общий текст заметок.</p>', 1 FROM seq_1_to_25;
)sql";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The addresses of the found articles in the page's order.
std::vector<std::string> FoundAddresses(const std::string& body) {
  std::vector<std::string> found;
  const std::string marker = "<h2 class=\"search-result__title\"><a href=\"/article/";
  // Each address runs from the end of the marker to the next double quote, so a heading linking to
  // "/article/sort" gives "sort". A page without results gives an empty list.
  for (auto at = body.find(marker); at != std::string::npos; at = body.find(marker, at + 1)) {
    const auto start = at + marker.size();
    found.push_back(body.substr(start, body.find('"', start) - start));
  }
  return found;
}

// Runs every test against a server and database of the admin fixture filled with the seed above.
// Search and Found go through the public page, so the tests see what a reader would and never look
// into the index.
class SearchTest : public testsupport::AdminSiteTest {
 protected:
  SearchTest() : AdminSiteTest("search", kSeed) {}

  void SetUp() override {
    AdminSiteTest::SetUp();
    // A skip in the base's SetUp only returns from that function, so it has to be asked for here
    // before app_ is used.
    if (IsSkipped()) return;
    // The index is built by its own thread right after the start.
    ASSERT_TRUE(app_->WaitSearchIndex());
    // While the index is being built a search answers 503, so a 200 confirms that the tests start
    // with a working one.
    ASSERT_EQ(Search("x").status, 200);
  }

  // The query is percent-encoded, but the page goes in as given, which lets a test send a value
  // that is not a number. An empty page leaves the parameter out.
  HttpResponse Search(const std::string& query, const std::string& page = "") {
    return Get("/search?q=" + PercentEncode(query) + (page.empty() ? "" : "&page=" + page), {});
  }
  std::vector<std::string> Found(const std::string& query) {
    return FoundAddresses(Search(query).body);
  }
};

TEST_F(SearchTest, FindsWordFormsOfBothLanguagesPrefixesTagsAndNoDrafts) {
  struct Case {
    const char* query;
    std::vector<std::string> found;
  };
  // Whole lists are compared, in order, so an extra article or a wrong ranking fails a case just
  // as a missing article does.
  const std::vector<Case> cases = {
      {"кэширования", {"cache-ru"}},  // a form of "Кэширование"
      {"caches", {"cache-en"}},       // of "Caching" and "cache"
      {"елка", {"tree"}},             // ё read as е
      {"ЁЛКУ", {"tree"}},
      {"кэш", {"cache-ru"}},  // the last word as a prefix, once it has two letters
      {"cach", {"cache-en"}},
      {"памяти ускор", {"cache-ru"}},  // two words, both must match
      {"памяти postgres", {}},
      {"алгоритмы", {"sort"}},            // a word only in a tag; the draft has it too
      {"гирлянды", {"hostile", "tree"}},  // the title weighs more than the text
      {"индексы", {}},                    // only in the draft
  };
  for (const auto& c : cases) EXPECT_EQ(Found(c.query), c.found) << c.query;

  // Nothing found is still a normal page with status 200, not an error.
  HttpResponse none = Search("индексы");
  EXPECT_EQ(none.status, 200);
  EXPECT_TRUE(Contains(none.body, "Ничего не найдено"));
  // The snippet comes from the text where the word is, marked; the title's
  // match alone would show the preview.
  HttpResponse found = Search("кэш");
  // The query is in lower case while the mark keeps the article's own "Кэш".
  EXPECT_TRUE(Contains(found.body, "<mark>Кэш</mark> в памяти процесса")) << found.body;
  EXPECT_TRUE(Contains(found.body, "10 января 2022"));
  // This form matches the title of article 1 but not the "Кэш" in its text, so the preview stands
  // in for a snippet.
  EXPECT_TRUE(Contains(Search("кэширования").body, "Анонс про память"));
  EXPECT_TRUE(Contains(found.body, R"(<meta name="robots" content="noindex">)"));
}

// The steps build on one another in one database, so their order matters: the tag rename near the
// end expects the draft published earlier. Nothing waits between a change and the search after it,
// so the index must be up to date by the time the POST is answered.
TEST_F(SearchTest, EveryAdminChangeShowsInTheVeryNextSearch) {
  // Builds the complete edit form, since a save replaces the whole article. A tag that is not
  // listed is taken off, and the text becomes "Текст", so later matches must come from titles and
  // tags.
  const auto article = [](const std::string& url, const std::string& title, bool active,
                          const std::vector<std::string>& tags) {
    testsupport::FormFields fields{{"title", title},
                                   {"url", url},
                                   {"text", "<p>Текст</p>"},
                                   {"image", "/img/a.png"},
                                   {"publish_time", "2023-01-02"}};
    // An unticked checkbox is not sent by browsers at all, so a draft is expressed by leaving the
    // field out.
    if (active) fields.emplace_back("is_active", "on");
    for (const auto& tag : tags) fields.emplace_back("tag", tag);
    return Form(fields);
  };
  // A save that succeeds redirects; anything else prints the page that came back.
  const auto saved = [](const HttpResponse& r) { EXPECT_EQ(r.status, 302) << r.body; };

  saved(Post("/admin/article/edit/4", article("sort", "Быстрая сортировка", true, {"1"})));
  EXPECT_EQ(Found("быстрая"), std::vector<std::string>{"sort"});
  // The word was only in the old title, so this shows that the old entry is replaced and not
  // merely added to.
  EXPECT_EQ(Found("слиянием"), std::vector<std::string>{});

  // The title and the tag are the seed's; what makes the article findable is the active flag.
  saved(Post("/admin/article/edit/5", article("draft", "Черновик про индексы", true, {"1"})));
  EXPECT_EQ(Found("индексы"), std::vector<std::string>{"draft"}) << "published";

  saved(Post("/admin/article/edit/3", article("tree", "Новогодняя ёлка", false, {})));
  EXPECT_EQ(Found("ёлка"), std::vector<std::string>{}) << "unpublished";

  saved(Post("/admin/article/delete/2", ""));
  EXPECT_EQ(Found("caching"), std::vector<std::string>{}) << "deleted";

  saved(Post("/admin/article/add", article("new", "Новая статья о шардировании", true, {"2"})));
  EXPECT_EQ(Found("шардирование"), std::vector<std::string>{"new"});
  // "go" comes from tag 2 and "шард" is a prefix of a title word, so one query has to match across
  // two fields.
  EXPECT_EQ(Found("go шард"), std::vector<std::string>{"new"}) << "with its tag";

  // No article is saved here, yet both articles with tag 1 must be found by its new name and no
  // longer by the old one.
  saved(Post("/admin/tag/edit/1", Form({{"tag", "Структуры"}, {"url", "algo"}})));
  EXPECT_EQ(Found("структуры"), (std::vector<std::string>{"draft", "sort"}));
  EXPECT_EQ(Found("алгоритмы"), std::vector<std::string>{}) << "renamed";

  saved(Post("/admin/tag/delete/3", ""));
  EXPECT_EQ(Found("базы"), std::vector<std::string>{}) << "its links stay, its name goes";
  // Article 1 carried the deleted tag and must still be found by its title.
  EXPECT_EQ(Found("кэширования"), std::vector<std::string>{"cache-ru"});
}

TEST_F(SearchTest, TitlesAndQueriesAreEscapedAndLongQueriesCut) {
  // Only article 6 has both words, "alert" being inside the script tag of its title.
  HttpResponse title = Search("alert гирлянды");
  EXPECT_EQ(FoundAddresses(title.body), std::vector<std::string>{"hostile"});
  EXPECT_FALSE(Contains(title.body, "<script>alert(1)</script>"));
  EXPECT_TRUE(Contains(title.body, "&lt;script&gt;alert(1)&lt;/script&gt; &amp; гирлянды"))
      << title.body;
  // The stored text already holds &lt;b&gt; as HTML. Expecting it escaped once, not as &amp;lt;,
  // shows that the entities are decoded before the snippet is escaped again, with the mark tags as
  // the only real markup.
  EXPECT_TRUE(Contains(title.body, "Про <mark>гирлянды</mark> &lt;b&gt;")) << title.body;

  // The leading quote and bracket would close the input's value attribute if the query were echoed
  // as it is.
  HttpResponse query = Search("\"><img src=x onerror=alert(1)>");
  EXPECT_EQ(query.status, 200);
  EXPECT_FALSE(Contains(query.body, "<img src=x"));
  EXPECT_TRUE(Contains(query.body, "value=\"&#34;&gt;&lt;img src=x onerror=alert(1)&gt;\""))
      << query.body;

  // Each "ж" takes two bytes in UTF-8, so 250 letters are 500 bytes and the first 400 bytes are
  // 200 letters. The closing quote in the expected text pins the cut to exactly that length,
  // between two letters.
  std::string letters;
  for (int i = 0; i < 250; ++i) letters += "ж";
  HttpResponse cut = Search(letters);
  EXPECT_EQ(cut.status, 200);
  EXPECT_TRUE(Contains(cut.body, "value=\"" + letters.substr(0, 400) + "\"")) << "200 letters";

  HttpResponse blank = Search("   ");
  EXPECT_EQ(blank.status, 200);
  EXPECT_TRUE(Contains(blank.body, "name=\"q\""));
  EXPECT_FALSE(Contains(blank.body, "Ничего не найдено")) << "a blank query shows the form alone";
}

// All 25 notes match with equal scores, so page 1 holds note-25 down to note-6 and page 2 the
// remaining five.
TEST_F(SearchTest, PagesOfTwentyWithLinksAndHeadLikeGet) {
  HttpResponse first = Search("заметок");
  EXPECT_EQ(first.status, 200);
  EXPECT_TRUE(Contains(first.body, "Найдено статей: 25"));
  const auto firstPage = FoundAddresses(first.body);
  ASSERT_EQ(firstPage.size(), 20u);
  EXPECT_EQ(firstPage.front(), "note-25") << "equal scores: newest first";
  // The same query as the links must write it, percent-encoded with upper-case digits. In the HTML
  // the ampersand before "page" appears as &amp;, while the HEAD request below uses a bare one.
  const std::string query = "q=%D0%B7%D0%B0%D0%BC%D0%B5%D1%82%D0%BE%D0%BA";
  EXPECT_TRUE(Contains(first.body, "<span class=\"pager__page\" aria-current=\"page\">1</span>"));
  EXPECT_TRUE(Contains(first.body, "href=\"/search?" + query + "&amp;page=2\" rel=\"next\">"))
      << first.body;

  HttpResponse second = Search("заметок", "2");
  EXPECT_EQ(FoundAddresses(second.body),
            (std::vector<std::string>{"note-5", "note-4", "note-3", "note-2", "note-1"}));
  // Numbering goes on across pages: 20 results before this one make its first number 21.
  EXPECT_TRUE(Contains(second.body, "<ol class=\"search-results\" start=\"21\">"));
  EXPECT_TRUE(Contains(second.body, "href=\"/search?" + query + "&amp;page=1\" rel=\"prev\">"));
  // A page past the end gives the message for no results, unlike a page that is not a number,
  // which falls back to the first.
  EXPECT_TRUE(Contains(Search("заметок", "3").body, "Ничего не найдено"));
  EXPECT_EQ(FoundAddresses(Search("заметок", "нет").body), firstPage) << "a bad page is the first";

  testsupport::HttpClient client(app_->Port());
  // Asks for the same page 2 as above, so the announced length can be checked against the body GET
  // returned.
  auto head =
      client.RoundTrip(testsupport::BuildRequest("HEAD", "/search?" + query + "&page=2"), true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->Header("Content-Length"), std::to_string(second.body.size()));
  EXPECT_EQ(head->body, "");
}

TEST_F(SearchTest, OpenSearchAndTheSearchLinkInEveryHead) {
  HttpResponse description = Get("/opensearch.xml", {});
  EXPECT_EQ(description.status, 200);
  EXPECT_EQ(description.Header("Content-Type"), "application/opensearchdescription+xml");
  EXPECT_TRUE(Contains(description.body, "<ShortName>Пермалунь</ShortName>"));
  EXPECT_TRUE(Contains(description.body, "/search?q={searchTerms}\"/>")) << description.body;
  // One path for each kind of page, among them an address that does not exist, whose error page
  // needs the link and the form too.
  for (const char* path : {"/", "/article/sort", "/tag/algo", "/no/such/page", "/search?q=x"}) {
    HttpResponse page = Get(path, {});
    EXPECT_TRUE(Contains(
        page.body,
        R"(<link rel="search" type="application/opensearchdescription+xml" title="Пермалунь" href="/opensearch.xml">)"))
        << path;
    EXPECT_TRUE(Contains(
        page.body, R"(<form class="site-search" action="/search" method="get" role="search">)"))
        << path;
    // Comparing two booleans checks both ways: search pages must carry noindex and the others must
    // not.
    EXPECT_EQ(Contains(page.body, "noindex"), std::string(path).starts_with("/search")) << path;
  }
}

// A database busy with the article table: the index waits for it while the
// site answers, and search says so.
class SearchWhileBuildingTest : public ::testing::Test {};

TEST_F(SearchWhileBuildingTest, AnswersUnavailableUntilTheIndexIsBuilt) {
  if (!testsupport::DatabaseAvailable()) GTEST_SKIP() << "no test database";
  testsupport::TestDatabase db("search_building");
  db.Exec(kSeed);
  // The server's checks at start read no article; the index's stream does.
  db.Exec("LOCK TABLES article WRITE");
  // Starts while the write lock is held, so the index cannot read its articles and stays
  // unfinished for as long as the test needs, without any timing.
  testsupport::RunningApp app(testsupport::DatabaseSettings(db));
  // Fetched without waiting for the index, unlike in SearchTest, because the 503 is the very thing
  // to see.
  auto waiting = testsupport::Fetch(app.Port(), "GET", "/search?q=" + PercentEncode("кэш"));
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->status, 503);
  EXPECT_EQ(waiting->Header("Retry-After"), "5");
  EXPECT_TRUE(Contains(waiting->body, "Поиск скоро заработает"));
  EXPECT_TRUE(Contains(waiting->body, R"(<meta name="robots" content="noindex">)"));
  testsupport::HttpClient client(app.Port());
  auto head = client.RoundTrip(testsupport::BuildRequest("HEAD", "/search?q=x"), true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 503);
  EXPECT_EQ(head->body, "");
  // The form alone needs no index.
  auto blank = testsupport::Fetch(app.Port(), "GET", "/search");
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->status, 200);

  // Table locks belong to a database session, so the release goes through the same TestDatabase
  // object that took the lock. The index can then finish without a restart, and the query refused
  // above finds its article.
  db.Exec("UNLOCK TABLES");
  ASSERT_TRUE(app.WaitSearchIndex());
  auto found = testsupport::Fetch(app.Port(), "GET", "/search?q=" + PercentEncode("кэш"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->status, 200);
  EXPECT_EQ(FoundAddresses(found->body), std::vector<std::string>{"cache-ru"});
}

}  // namespace
