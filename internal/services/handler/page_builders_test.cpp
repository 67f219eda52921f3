// The view data of each reader page, the feed and the sitemap, built directly
// from hand-written repositories: what each key holds, which reads it takes,
// in which order, and which failures come back.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdint>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "internal/services/env/env.hpp"
#include "internal/services/handler/article.hpp"
#include "internal/services/handler/feed.hpp"
#include "internal/services/handler/main_page.hpp"
#include "internal/services/handler/sitemap.hpp"
#include "internal/services/handler/tag.hpp"
#include "lib/context/context.hpp"
#include "tests/support/handler/reader_fixture.hpp"

namespace {

using namespace handler::testing;  // the shared fakes and sample records
using models::Article;
using models::ArticlePreview;
using models::NullString;
using models::Tag;

// Each test arranges the fakes of ReaderFixture, calls a builder directly and compares the view
// data. The fakes write their calls to `log`, which is how the tests prove which reads happen and
// in what order.
class PageBuilders : public ReaderFixture {
 protected:
  // Links are built from whatever origin the settings hold.
  void UseSite(std::string origin) {
    // Replaces the whole settings object, so the tests call it before they ask for Services().
    settings = std::make_shared<env::env>(env::Settings{.siteURL = std::move(origin)});
  }

  context::Background ctx;
};

// For keys known to hold a map: the pointer from AsMap() is dereferenced unchecked. The result
// refers into `data`, which must stay alive while it is used.
const view::Map& MapAt(const view::ViewData& data, const char* key) {
  return *data->at(key).AsMap();
}

// The same contract as MapAt, for a key that holds a list.
const view::List& ListAt(const view::ViewData& data, const char* key) {
  return *data->at(key).AsList();
}

// Returns "<absent>" for a missing key or a value that is not a string, so a comparison fails with
// a readable message, and a key holding an empty string stays distinct from no key at all.
std::string Text(const view::Map& map, const char* key) {
  auto it = map.find(key);
  return it == map.end() || !it->second.AsString() ? "<absent>" : *it->second.AsString();
}

// For list elements such as previews, tags and feed entries; the value must be a map.
std::string Text(const view::Value& value, const char* key) { return Text(*value.AsMap(), key); }

TEST_F(PageBuilders, MainPageListsEveryPreviewNewestFirstWithLinksFromTheSite) {
  UseSite("http://localhost:8080");
  // Only the newest preview is given a picture here.
  auto newest = Preview(2, "2021-03-05 09:04:05");
  newest.Image = NullString::Of("/img/a.png");
  articles->allPreview = std::vector{newest, Preview(1, "2019-12-31 23:59:59")};

  auto page = handler::BuildMainPage(*Services(), ctx);
  ASSERT_TRUE(page.has_value()) << page.error().Message();
  const auto& data = *page;
  // Five keys of the page itself and the five that AddPageHead adds. An exact count makes an
  // unexpected extra key fail too.
  EXPECT_EQ(data->size(), 10u);
  EXPECT_EQ(TextAt(data, "headTitle"), kHeadTitle);
  EXPECT_EQ(TextAt(data, "headDescription"), "список статей");
  EXPECT_EQ(TextAt(data, "headKeywords"),
            "Тривельон, программист, PHP, Go, Golang, программирование, статьи, блог");
  EXPECT_EQ(TextAt(data, "pageTitle"), "Список статей");
  // The builder keeps the repository's order and does not sort, so the ids come back as they were
  // arranged.
  EXPECT_EQ(IDsAt(data, "articles"), (std::vector<std::int64_t>{2, 1}));
  const auto& first = ListAt(data, "articles").front();
  EXPECT_EQ(Text(first, "URL"), "article-2");
  EXPECT_EQ(Text(first, "Title"), "Статья 2");
  // One stored time appears in two forms: a Russian date for the reader and an ISO time for
  // machines.
  EXPECT_EQ(Text(first, "PublishTime"), "5 марта 2021");
  EXPECT_EQ(Text(first, "PublishTimeISO"), "2021-03-05T09:04:05Z");
  EXPECT_EQ(Text(first, "PreviewText"), "О главном");
  EXPECT_EQ(Text(first, "Image"), "/img/a.png");  // the page links it relative to itself
  ExpectHead(data, {"", "http://localhost:8080/", "website", "список статей", ""});
  EXPECT_EQ(log, CallLog{"Article.GetAllPreview"});

  // The list is read once per cache generation: a second build reads nothing.
  ASSERT_TRUE(handler::BuildMainPage(*Services(), ctx).has_value());
  EXPECT_EQ(log.size(), 1u);
}

TEST_F(PageBuilders, TagPageIsNamedAfterTheTagAndListsItsArticles) {
  // The stored address equals the requested "go", so the builder goes on to the article list
  // instead of answering with a redirect.
  tags->byURL = Tag{.ID = 4, .Tag = "Go", .URL = "go"};
  articles->byTag =
      std::vector{Preview(9, "2020-02-29 10:00:00"), Preview(3, "2019-01-01 00:00:00")};

  auto page = handler::BuildTagPage(*Services(), ctx, "go");
  ASSERT_TRUE(page.has_value()) << page.error().Message();
  const auto& data = *page;
  EXPECT_EQ(data->size(), 10u);
  EXPECT_EQ(TextAt(data, "headTitle"), kHeadTitle);
  EXPECT_EQ(TextAt(data, "headDescription"), "статьи с тегом Go");
  EXPECT_EQ(TextAt(data, "headKeywords"), "программирование, статьи, блог, Go");
  // The visible heading carries markup, while the title in the head, checked below, is the plain
  // "Тег Go".
  EXPECT_EQ(TextAt(data, "pageTitle"), "Тег<br>Go");
  EXPECT_EQ(IDsAt(data, "articles"), (std::vector<std::int64_t>{9, 3}));
  EXPECT_EQ(Text(ListAt(data, "articles").front(), "PublishTime"), "29 февраля 2020");
  ExpectHead(data, {"Тег Go", "https://blog.example/tag/go", "website", "статьи с тегом Go", ""});
  // The order is forced: the article read needs the ID 4 that the tag read returns.
  EXPECT_EQ(log, (CallLog{"Tag.GetByURL(go)", "Article.GetPreviewByTagID(4)"}));
}

TEST_F(PageBuilders, ArticlePageHoldsTheArticleAndTheSidebar) {
  articles->byURL = ActiveArticle();
  tags->allUsed =
      std::vector{Tag{.ID = 2, .Tag = "Go", .URL = "go"}, Tag{.ID = 1, .Tag = "PHP", .URL = "php"}};
  // Five previews with ids from 100 down to 96, more than the sidebar shows, so the check for 100,
  // 99 and 98 below proves the cut to three.
  articles->allPreview = Previews(5);

  auto page = handler::BuildArticlePage(*Services(), ctx, "go-channels");
  ASSERT_TRUE(page.has_value()) << page.error().Message();
  const auto& data = *page;
  // Eight keys of the page, "coverPicture" among them, and the five of the head.
  EXPECT_EQ(data->size(), 13u);
  // The key exists even when there is no cover markup; the sample's picture lies under /img/, not
  // among the uploads under /media/.
  EXPECT_EQ(TextAt(data, "coverPicture"), "");
  EXPECT_EQ(TextAt(data, "headTitle"), kHeadTitle);
  EXPECT_EQ(TextAt(data, "headDescription"), "Про каналы");
  EXPECT_EQ(TextAt(data, "headKeywords"), "go, каналы");
  EXPECT_EQ(TextAt(data, "pageTitle"), "Статья<br>Каналы в Go");
  const auto& article = MapAt(data, "article");
  EXPECT_EQ(*article.at("ID").AsInt(), 7);
  EXPECT_EQ(Text(article, "Title"), "Каналы в Go");
  EXPECT_EQ(Text(article, "Text"), "<p>Текст</p>");
  EXPECT_EQ(Text(article, "PublishTime"), "5 марта 2021");
  EXPECT_EQ(Text(article, "PublishTimeISO"), "2021-03-05T09:04:05Z");
  EXPECT_EQ(IDsAt(data, "sidebarArticles"), (std::vector<std::int64_t>{100, 99, 98}));
  EXPECT_EQ(IDsAt(data, "sidebarTags"), (std::vector<std::int64_t>{2, 1}));
  EXPECT_EQ(Text(ListAt(data, "sidebarTags").front(), "URL"), "go");
  ExpectHead(data, {"Каналы в Go", "https://blog.example/article/go-channels", "article",
                    "Про каналы", "https://blog.example/img/go.svg"});
  // The article comes first, then the tags, then the previews. An article that is missing or fails
  // therefore costs no sidebar reads.
  EXPECT_EQ(log,
            (CallLog{"Article.GetByURL(go-channels)", "Tag.GetAllUsed", "Article.GetAllPreview"}));
}

TEST_F(PageBuilders, UploadedPicturesGetTheirVariantsWhenThePageIsBuilt) {
  pictures = std::make_shared<handler::testing::FakeMedia>(log);
  // Any 64 characters of the right kind do here: the same string is the record's hash and the file
  // name in both addresses.
  const std::string hash(64, 'a');
  pictures->byHash = models::Media{.ID = 1,
                                   .Hash = hash,
                                   .Name = "p.jpg",
                                   .Type = "image/jpeg",
                                   .Width = 800,
                                   .Height = 400,
                                   .Bytes = 1,
                                   .CreatedAt = {}};
  auto article = ActiveArticle();
  // The same picture is both the cover and an image in the text, which is what makes the single
  // look-up at the end of the test meaningful.
  article.Image = NullString::Of("/media/" + hash + ".jpg");
  article.Text = "<p><img src=\"/media/" + hash + ".jpg\" alt=\"\"></p>";
  articles->byURL = article;
  auto page = handler::BuildArticlePage(*Services(), ctx, "go-channels");
  ASSERT_TRUE(page.has_value()) << page.error().Message();
  const std::string text = Text(MapAt(*page, "article"), "Text");
  // The stored width of 800 gives two candidates: a 480-pixel variant, named by the "-480" suffix,
  // and the original listed at its own width.
  EXPECT_NE(text.find("srcset=\"/media/" + hash + "-480.jpg 480w, /media/" + hash + ".jpg 800w\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("loading=\"lazy\""), std::string::npos) << text;
  const std::string cover = TextAt(*page, "coverPicture");
  // The match is one unbroken run, so an attribute placed between height and decoding would fail
  // it. The numbers come from the media record, not from the article.
  EXPECT_NE(cover.find("width=\"800\" height=\"400\" decoding=\"async\""), std::string::npos)
      << cover;
  EXPECT_EQ(TextAt(*page, "ogImage"), "https://blog.example/media/" + hash + ".jpg");
  // One look-up per picture, however often the page names it.
  EXPECT_EQ(std::count(log.begin(), log.end(), "Media.GetByHash(" + hash + ")"), 1);
}

TEST_F(PageBuilders, ArticlePictureInTheHeadIsAnAbsoluteLink) {
  struct Case {
    NullString image;
    std::string ogImage;
  };
  // A path on the site gets the origin in front, an absolute https address stays as it is, and a
  // javascript: address or a null picture gives an empty string.
  const Case cases[] = {
      {NullString::Of("/img/go.svg"), "https://blog.example/img/go.svg"},
      {NullString::Of("https://cdn.example/go.svg"), "https://cdn.example/go.svg"},
      {NullString::Of("javascript:alert(1)"), ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image.String);
    // A fresh sample each time, so that only the picture differs between cases.
    auto article = ActiveArticle();
    article.Image = c.image;
    articles->byURL = article;
    auto page = handler::BuildArticlePage(*Services(), ctx, "go-channels");
    ASSERT_TRUE(page.has_value()) << page.error().Message();
    EXPECT_EQ(TextAt(*page, "ogImage"), c.ogImage);
  }
}

// The feed reads each listed article whole: the entries are the active ones
// still there, with their own text, time and tags.
TEST_F(PageBuilders, FeedHoldsTheListedArticlesStillActive) {
  articles->allPreview = Previews(4);  // ids 100, 99, 98, 97
  auto first = ActiveArticle();
  first.ID = 100;
  first.URL = "first";
  // The space after \x01 matters: a hex escape takes every hex digit that follows, and the space
  // ends it.
  first.Title = "Каналы\x01 и select";  // a control character no XML document may hold
  first.PublishTime = "2021-03-15 10:00:00";
  auto hidden = ActiveArticle();
  hidden.ID = 98;
  hidden.IsActive = false;
  auto last = ActiveArticle();
  last.ID = 97;
  last.URL = "last";
  // A null teaser, which must come out as an empty "Summary" and not as a missing key.
  last.PreviewText = {};
  last.PublishTime = "2021-03-12 08:30:00";
  // Of the four listed ids, 99 is gone and 98 is inactive, the two reasons to skip an article; 100
  // and 97 remain.
  articles->byIDs = {
      {100, first}, {99, error::Fail(error::Error::NoRows())}, {98, hidden}, {97, last}};
  tags->linked =
      std::vector{Tag{.ID = 1, .Tag = "Go", .URL = "go"}, Tag{.ID = 3, .Tag = "C++", .URL = "cpp"}};

  auto feed = handler::BuildFeed(*Services(), ctx);
  ASSERT_TRUE(feed.has_value()) << feed.error().Message();
  const auto& data = *feed;
  // Five fixed keys plus "modified", which is there because at least one entry was kept.
  EXPECT_EQ(data->size(), 6u);
  EXPECT_EQ(TextAt(data, "title"), kHeadTitle);
  EXPECT_EQ(*data->at("modified").AsInt(), 1615802400);  // Last-Modified: the newest entry
  EXPECT_EQ(TextAt(data, "siteURL"), "https://blog.example/");
  EXPECT_EQ(TextAt(data, "feedURL"), "https://blog.example/feed.xml");
  EXPECT_EQ(TextAt(data, "updated"), "2021-03-15T10:00:00Z");  // the newest entry

  const auto& entries = ListAt(data, "entries");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(Text(entries[0], "Link"), "https://blog.example/article/first");
  // The control character is replaced by U+FFFD, not dropped, and the rest of the title is
  // untouched.
  EXPECT_EQ(Text(entries[0], "Title"), "Каналы\uFFFD и select");
  EXPECT_EQ(Text(entries[0], "Published"), "2021-03-15T10:00:00Z");
  EXPECT_EQ(Text(entries[0], "Summary"), "Коротко");
  EXPECT_EQ(Text(entries[0], "Content"), "<p>Текст</p>");  // the template escapes it
  std::vector<std::string> terms;
  for (const auto& category : *entries[0].AsMap()->at("Categories").AsList())
    terms.push_back(Text(category, "Term"));
  EXPECT_EQ(terms, (std::vector<std::string>{"Go", "C++"}));
  EXPECT_EQ(Text(entries[1], "Link"), "https://blog.example/article/last");
  EXPECT_EQ(Text(entries[1], "Published"), "2021-03-12T08:30:00Z");
  EXPECT_EQ(Text(entries[1], "Summary"), "");

  // Ids 99 and 98 have an article read but no tag read: the builder leaves them out before it asks
  // for tags.
  EXPECT_EQ(log, (CallLog{"Article.GetAllPreview", "Article.GetByID(100)",
                          "Tag.GetByArticleID(100)", "Article.GetByID(99)", "Article.GetByID(98)",
                          "Article.GetByID(97)", "Tag.GetByArticleID(97)"}));
}

TEST_F(PageBuilders, FeedTakesTheTwentyNewestAndAnEmptyOneIsDatedNow) {
  articles->allPreview = Previews(25);
  // One article answers for every id, so the log, not the entries, has to show which ids were
  // asked for.
  articles->byID = ActiveArticle();
  tags->linked = std::vector<Tag>{};
  auto feed = handler::BuildFeed(*Services(), ctx);
  ASSERT_TRUE(feed.has_value()) << feed.error().Message();
  EXPECT_EQ(ListAt(*feed, "entries").size(), 20u);
  // The list read, then an article and its tags for each entry: the last is
  // id 81, the twentieth of 100 down to 76, and id 80 is never read.
  ASSERT_EQ(log.size(), 41u);
  // Index 0 is the list read and entry k, from 0, reads its article at index 1 + 2k. The last
  // entry has k = 19, which gives index 39 and id 100 - 19 = 81.
  EXPECT_EQ(log[39], "Article.GetByID(81)");

  // Without the flush the second build would take the 25 previews from the shared list and never
  // see the empty one.
  cache->FlushAll();
  articles->allPreview = std::vector<ArticlePreview>{};
  auto empty = handler::BuildFeed(*Services(), ctx);
  ASSERT_TRUE(empty.has_value()) << empty.error().Message();
  EXPECT_TRUE(ListAt(*empty, "entries").empty());
  // The current time cannot be known in advance, so only its shape is checked; regex_match must
  // cover the whole string.
  EXPECT_TRUE(
      std::regex_match(TextAt(*empty, "updated"), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
      << TextAt(*empty, "updated");
}

TEST_F(PageBuilders, SitemapListsTheMainPageTheArticlesThenTheTags) {
  UseSite("https://example.org");
  articles->allPreview =
      std::vector{Preview(2, "2021-03-05 09:04:05"), Preview(1, "2019-12-31 23:59:59")};
  tags->allUsed =
      std::vector{Tag{.ID = 2, .Tag = "Go", .URL = "go"}, Tag{.ID = 1, .Tag = "PHP", .URL = "php"}};

  auto sitemap = handler::BuildSitemap(*Services(), ctx);
  ASSERT_TRUE(sitemap.has_value()) << sitemap.error().Message();
  // Just "urls" and "modified".
  EXPECT_EQ((*sitemap)->size(), 2u);
  EXPECT_EQ(*(*sitemap)->at("modified").AsInt(), 1614935045);  // 2021-03-05 09:04:05 UTC
  std::vector<std::string> urls;
  // Address and time are joined by a space, so an entry without a time ends in a bare space. A
  // missing "LastMod" key would show as "<absent>" instead.
  for (const auto& url : ListAt(*sitemap, "urls"))
    urls.push_back(Text(url, "Loc") + " " + Text(url, "LastMod"));
  // The main page carries the time of the newest article, the articles carry their own, and the
  // tags have an empty one.
  EXPECT_EQ(urls, (std::vector<std::string>{
                      "https://example.org/ 2021-03-05T09:04:05Z",
                      "https://example.org/article/article-2 2021-03-05T09:04:05Z",
                      "https://example.org/article/article-1 2019-12-31T23:59:59Z",
                      "https://example.org/tag/go ",
                      "https://example.org/tag/php ",
                  }));
  EXPECT_EQ(log, (CallLog{"Article.GetAllPreview", "Tag.GetAllUsed"}));

  // An empty site still lists its main page, without a time.
  cache->FlushAll();
  // This takes effect only because the flush above dropped the shared list and tags.
  articles->allPreview = std::vector<ArticlePreview>{};
  tags->allUsed = std::vector<Tag>{};
  auto empty = handler::BuildSitemap(*Services(), ctx);
  ASSERT_TRUE(empty.has_value());
  ASSERT_EQ(ListAt(*empty, "urls").size(), 1u);
  EXPECT_EQ(Text(ListAt(*empty, "urls").front(), "Loc"), "https://example.org/");
  EXPECT_EQ(Text(ListAt(*empty, "urls").front(), "LastMod"), "");
}

// Each builder returns the failure it meets as it came: a repository failure
// unchanged, a missing tag or a missing or inactive article as the not-found
// HTTP error, a stored date that does not parse as the parse error.
TEST_F(PageBuilders, FailuresComeBackUnchanged) {
  using Build = std::function<error::Result<view::ViewData>()>;
  // Each builder is wrapped in a call without arguments, so the table can hold them all.
  // Services() is called inside, when the case runs, and not while the table is being built.
  const Build mainPage = [this] { return handler::BuildMainPage(*Services(), ctx); };
  const Build tagPage = [this] { return handler::BuildTagPage(*Services(), ctx, "rust"); };
  const Build articlePage = [this] {
    return handler::BuildArticlePage(*Services(), ctx, "go-channels");
  };
  const Build feed = [this] { return handler::BuildFeed(*Services(), ctx); };
  const Build sitemap = [this] { return handler::BuildSitemap(*Services(), ctx); };
  // Spoils the second of three previews: the first still parses, so a builder has to go beyond it
  // to fail, and the second is within the sidebar's three.
  auto badDate = [](std::string time) {
    auto list = Previews(3);
    list[1].PublishTime = std::move(time);
    return list;
  };
  // Starts with the quote that closes the time in the message: "05.03.2021 followed by this text
  // gives the full parse error.
  const std::string notInForm = "\": not in the form YYYY-MM-DD HH:MM:SS";

  struct Case {
    const char* name;
    Build build;
    // Changes only what the case needs to break; the loop sets up the rest beforehand.
    std::function<void(FakeArticles&, FakeTags&)> arrange;
    int status;  // 0: not an HTTP error
    std::string message;
  };
  // Date cases come in two kinds: a time in the wrong form, and one in the right form with an
  // impossible part, such as 30 February. The "no such tag" and "no such article" cases arrange
  // nothing, because the empty site already gives their 404.
  const Case cases[] = {
      {"main page: list read fails", mainPage,
       [](FakeArticles& a, FakeTags&) { a.allPreview = error::Fail("Error 1146: no table"); }, 0,
       "Error 1146: no table"},
      {"main page: a date does not parse", mainPage,
       [&](FakeArticles& a, FakeTags&) { a.allPreview = badDate("2021-02-30 10:00:00"); }, 0,
       "parsing time \"2021-02-30 10:00:00\": day out of range"},
      {"tag page: no such tag", tagPage, [](FakeArticles&, FakeTags&) {}, 404, "Not Found"},
      // The database matched "rust" ignoring case: the page is under its stored address.
      {"tag page: another spelling", tagPage,
       [](FakeArticles&, FakeTags& t) { t.byURL = Tag{.ID = 3, .Tag = "Rust", .URL = "Rust"}; },
       301, "/tag/Rust"},
      {"tag page: tag read fails", tagPage,
       [](FakeArticles&, FakeTags& t) { t.byURL = error::Fail("driver: bad connection"); }, 0,
       "driver: bad connection"},
      {"tag page: article read fails", tagPage,
       [](FakeArticles& a, FakeTags& t) {
         // The address matches the request exactly, so the build passes the spelling check and
         // reaches the article read that fails.
         t.byURL = Tag{.ID = 3, .Tag = "Rust", .URL = "rust"};
         a.byTag = error::Fail("timeout");
       },
       0, "timeout"},
      {"tag page: a date does not parse", tagPage,
       [&](FakeArticles& a, FakeTags& t) {
         t.byURL = Tag{.ID = 3, .Tag = "Rust", .URL = "rust"};
         a.byTag = badDate("05.03.2021");
       },
       0, "parsing time \"05.03.2021" + notInForm},
      {"article page: no such article", articlePage, [](FakeArticles&, FakeTags&) {}, 404,
       "Not Found"},
      {"article page: inactive", articlePage,
       [](FakeArticles& a, FakeTags&) {
         auto article = ActiveArticle();
         article.IsActive = false;
         a.byURL = article;
       },
       404, "Not Found"},
      {"article page: another spelling", articlePage,
       [](FakeArticles& a, FakeTags&) {
         auto article = ActiveArticle();
         // The stored address differs from the requested one by an accent. In the redirect, ó
         // becomes its two UTF-8 bytes, %C3%B3, and the path carries no origin.
         article.URL = "gó-channels";
         a.byURL = article;
       },
       301, "/article/g%C3%B3-channels"},
      {"article page: another spelling of an inactive one", articlePage,
       [](FakeArticles& a, FakeTags&) {
         // Both conditions hold here, and the 404 shows that being inactive outweighs the other
         // spelling: no redirect leads to a hidden article.
         auto article = ActiveArticle();
         article.URL = "Go-Channels";
         article.IsActive = false;
         a.byURL = article;
       },
       404, "Not Found"},
      {"article page: article read fails", articlePage,
       [](FakeArticles& a, FakeTags&) { a.byURL = error::Fail("read tcp: i/o timeout"); }, 0,
       "read tcp: i/o timeout"},
      {"article page: its date does not parse", articlePage,
       [&](FakeArticles& a, FakeTags&) {
         auto article = ActiveArticle();
         // Month and day lack their leading zeros, which is enough to be out of form.
         article.PublishTime = "2021-3-5 10:00:00";
         a.byURL = article;
       },
       0, "parsing time \"2021-3-5 10:00:00" + notInForm},
      {"article page: tags fail", articlePage,
       [](FakeArticles& a, FakeTags& t) {
         // The article itself must be good, or the build would end before it reads the tags.
         a.byURL = ActiveArticle();
         t.allUsed = error::Fail("tags down");
       },
       0, "tags down"},
      {"article page: a sidebar date does not parse", articlePage,
       [&](FakeArticles& a, FakeTags&) {
         a.byURL = ActiveArticle();
         // An empty time is a parse error too, not a preview without a date; the message then
         // quotes an empty string.
         a.allPreview = badDate("");
       },
       0, "parsing time \"" + notInForm},
      {"feed: list read fails", feed,
       [](FakeArticles& a, FakeTags&) { a.allPreview = error::Fail("previews down"); }, 0,
       "previews down"},
      {"feed: article read fails", feed,
       [](FakeArticles& a, FakeTags&) {
         a.allPreview = Previews(2);
         // Not a no-rows error, so the feed fails as a whole, unlike id 99 above, which is merely
         // skipped.
         a.byID = error::Fail("Error 2013: Lost connection");
       },
       0, "Error 2013: Lost connection"},
      {"feed: its tags fail", feed,
       [](FakeArticles& a, FakeTags& t) {
         a.allPreview = Previews(2);
         a.byID = ActiveArticle();
         t.linked = error::Fail("tags down");
       },
       0, "tags down"},
      {"feed: a date does not parse", feed,
       [&](FakeArticles& a, FakeTags&) {
         auto article = ActiveArticle();
         // The form is right, so parsing gets as far as the values and reports the month, 0, as
         // out of range.
         article.PublishTime = "0000-00-00 00:00:00";
         a.allPreview = Previews(1);
         a.byID = article;
       },
       0, "parsing time \"0000-00-00 00:00:00\": month out of range"},
      {"sitemap: list read fails", sitemap,
       [](FakeArticles& a, FakeTags&) { a.allPreview = error::Fail("previews down"); }, 0,
       "previews down"},
      {"sitemap: tags fail", sitemap,
       [](FakeArticles&, FakeTags& t) { t.allUsed = error::Fail("tags down"); }, 0, "tags down"},
      {"sitemap: a date does not parse", sitemap,
       [&](FakeArticles& a, FakeTags&) { a.allPreview = badDate("yesterday"); }, 0,
       "parsing time \"yesterday" + notInForm},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from an empty site with three good previews, and `arrange` then overrides
    // parts of that. It has to run last, or the defaults would undo it.
    EmptySite();
    articles->allPreview = Previews(3);
    c.arrange(*articles, *tags);

    auto page = c.build();
    // A build that succeeds ends the whole test here, since there is no error to inspect; the
    // checks below let the remaining cases run.
    ASSERT_FALSE(page.has_value());
    // A redirect travels as an error as well: its status is 301 and its message is the new
    // location. Failures outside HTTP report status 0.
    EXPECT_EQ(page.error().Status(), c.status);
    EXPECT_EQ(page.error().IsHttp(), c.status != 0);
    EXPECT_EQ(page.error().Message(), c.message);
  }
}

}  // namespace
