// The Atom feed, the sitemap, robots.txt and the head metadata of the reader
// pages in the real binary over a real database: each document checked against
// the rules its readers apply, absolute links from SITE_URL whatever the Host
// header says, and an article saved in the admin area showing in the feed at once.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/app_process.hpp"
#include "tests/support/database.hpp"
#include "tests/support/form_body.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/site_settings.hpp"

namespace {

using testsupport::Fetch;
using testsupport::HttpResponse;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr char kSite[] = "https://blog.example";

// What a reader types and what XML and JSON must carry through unchanged.
constexpr char kTrickyTitle[] = "Вторая <b>&amp;</b> \"статья\" 'в' ]]> конце";
// The sequence ]]> would end a CDATA section early, and a bare & or < would break plain XML text,
// so each of these strings fails to survive unless it is escaped on output.
constexpr char kTrickyPreview[] = "Анонс <i>&</i> ]]> \"второй\"";
constexpr char kTrickyText[] = "<p>Текст & <b>второй</b> ]]></p>";

// Article 2 is the newest, with an upper-case address, a picture and no meta
// description; "hidden" is a draft and the only article of the tag "empty";
// article 1's text holds a form feed, which XML does not allow. 21 older
// articles make the feed pick its 20 newest.
std::string Seed() {
  // The three question marks stand in article 2's row, in column order: title, text, preview_text.
  // They are plain placeholders for the replacement loop below, not bound parameters, so no other
  // question mark may appear ahead of them.
  std::string seed = R"sql(
INSERT INTO tag (id, tag, url) VALUES (1, 'Go & C', 'go'), (2, 'PHP', 'PHP'), (3, 'Пустой', 'empty');
INSERT INTO article (id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, is_active) VALUES
  (1, 'first', '2021-03-05 09:04:05', 'Первая статья', NULL, CONCAT('<p>Один', CHAR(12 USING utf8mb4), '</p>'), 'Анонс первой', NULL, 'Про первую', 1),
  (2, 'Second', '2021-04-10 10:00:00', ?, '/img/2.png', ?, ?, 'go, php', NULL, 1),
  (3, 'hidden', '2023-01-01 00:00:00', 'Скрытая статья', NULL, '<p>Черновик</p>', NULL, NULL, NULL, 0);
INSERT INTO article_tag (article_id, tag_id) VALUES (1, 1), (2, 1), (2, 2), (3, 3);
)sql";
  // The seed runs as plain SQL: the tricky texts go in as hex literals.
  auto hex = [](const std::string& text) {
    // The _utf8mb4 introducer makes the server read the hex bytes as text in that character set
    // instead of as a binary string. No quote in the value can then end the literal.
    std::string out = "_utf8mb4 X'";
    // Bytes are taken as unsigned because Cyrillic letters have the high bit set, and a negative
    // char shifted right would index before the digit table. For example '<' is 0x3C and becomes
    // "3C".
    for (unsigned char c : text)
      out += "0123456789ABCDEF"[c >> 4], out += "0123456789ABCDEF"[c & 15];
    return out + "'";
  };
  // Each pass fills the first placeholder still left, so the order of this list must follow the
  // columns: title, text, preview. Hex literals contain no question mark, so a value already
  // inserted is never mistaken for the next placeholder.
  for (const std::string& value : {hex(kTrickyTitle), hex(kTrickyText), hex(kTrickyPreview)}) {
    seed.replace(seed.find('?'), 1, value);
  }
  // Numbers 10 to 30 serve as id, address and day of January at once: they stay two digits long,
  // are valid days and do not collide with ids 1 to 3. These rows carry no preview text or tags,
  // and all are older than articles 1 and 2.
  for (int i = 10; i <= 30; ++i) {
    seed += "INSERT INTO article (id, url, publish_time, title, text, is_active) VALUES (" +
            std::to_string(i) + ", 'old-" + std::to_string(i) + "', '2019-01-" + std::to_string(i) +
            " 08:00:00', 'Старая " + std::to_string(i) + "', '<p>old</p>', 1);\n";
  }
  return seed;
}

// Checks the shape and the range of each field, not the calendar: month 13 fails, but 2021-02-31
// passes. The whole string must match, so text before or after the time fails too.
bool IsRFC3339(const std::string& text) {
  static const std::regex pattern(
      R"(\d{4}-(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01])T([01]\d|2[0-3]):[0-5]\d:[0-5]\d(\.\d+)?(Z|[+-]\d{2}:\d{2}))");
  return std::regex_match(text, pattern);
}

// Absolute on the configured site, and only characters RFC 3986 lets a URL carry.
bool IsSiteLink(const std::string& link) {
  // The slash after the host is required, so a longer host name that merely starts the same way
  // does not match. Spaces, quotes and Cyrillic letters must arrive percent-encoded. A question
  // mark or # is refused as well, so no query or fragment gets through.
  static const std::regex pattern(R"(https://blog\.example/[A-Za-z0-9\-._~!$&'()*+,;=:@/%]*)");
  return std::regex_match(link, pattern);
}

// Gives "" both for a missing child and for an empty one, since pugixml's null nodes can be read
// without a check. Where the difference matters, a test asks the node itself with empty().
std::string Child(const pugi::xml_node& node, const char* name) {
  return node.child(name).text().as_string();
}

// The <title> text and the attributes of every <meta> and <link> of a page's
// head, character references decoded as a browser does for these values.
struct Head {
  std::string title;
  std::vector<std::map<std::string, std::string>> tags;

  // The `value` attribute of the first tag whose `key` attribute is `name`; "" when none.
  std::string Find(const std::string& key, const std::string& name,
                   const std::string& value) const {
    // The first tag that matches decides: if it lacks the `value` attribute the result is "" and
    // later tags are not looked at. An empty result therefore does not prove that the tag is
    // absent; Has answers that.
    for (const auto& tag : tags) {
      auto it = tag.find(key);
      if (it != tag.end() && it->second == name) return tag.count(value) ? tag.at(value) : "";
    }
    return "";
  }
  bool Has(const std::string& key, const std::string& name) const {
    for (const auto& tag : tags) {
      auto it = tag.find(key);
      if (it != tag.end() && it->second == name) return true;
    }
    return false;
  }
};

// Undoes one level of escaping only. &amp; comes last in the table, so "&amp;lt;" ends as "&lt;"
// and not as "<".
std::string DecodeReferences(std::string text) {
  static const std::pair<const char*, const char*> kReferences[] = {
      {"&lt;", "<"},  {"&gt;", ">"},    {"&#34;", "\""},
      {"&#39;", "'"}, {"&quot;", "\""}, {"&amp;", "&"}};
  for (const auto& [reference, character] : kReferences) {
    // The search resumes one character after the replacement, so a decoded & is not combined with
    // what follows it: "&amp;amp;" becomes "&amp;" and stays that way. Double escaping on a page
    // thus remains visible to the tests.
    for (auto at = text.find(reference); at != std::string::npos;
         at = text.find(reference, at + 1)) {
      text.replace(at, std::string(reference).size(), character);
    }
  }
  return text;
}

Head ParseHead(const std::string& html) {
  Head head;
  // Cuts the page before its body, so tags inside an article's text are not taken for head
  // metadata. With no </head> at all, the whole page is searched.
  const std::string section = html.substr(0, html.find("</head>"));
  // A raw < inside the title prevents a match and leaves the title empty, so a page that forgets
  // to escape kTrickyTitle fails the comparison.
  static const std::regex title("<title>([^<]*)</title>");
  std::smatch m;
  if (std::regex_search(section, m, title)) head.title = DecodeReferences(m[1]);
  // Accepts only lower-case names and double-quoted values; a tag written any other way is skipped
  // and looks absent to the tests. A > inside a quoted value does not end the tag.
  static const std::regex tag("<(meta|link)((\\s+[a-z:_-]+=\"[^\"]*\")*)\\s*/?>");
  static const std::regex attribute("([a-z:_-]+)=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(section.begin(), section.end(), tag);
       it != std::sregex_iterator(); ++it) {
    // The empty key holds the element's own name, meta or link. It cannot clash with an attribute,
    // because the attribute pattern needs at least one character in the name.
    std::map<std::string, std::string> attributes{{"", (*it)[1]}};
    // Copied into a named string because the regex iterators below point into it and need it alive
    // for the whole loop.
    const std::string list = (*it)[2];
    for (auto a = std::sregex_iterator(list.begin(), list.end(), attribute);
         a != std::sregex_iterator(); ++a) {
      attributes[(*a)[1]] = DecodeReferences((*a)[2]);
    }
    head.tags.push_back(std::move(attributes));
  }
  return head;
}

// The blog with the admin area on and SITE_URL set, over its own seeded database.
class FeedsTest : public ::testing::Test {
 protected:
  // Runs for each test, so each one gets its own seeded database and a freshly started server with
  // nothing cached. The seed goes in before the server starts, so its first read already sees the
  // rows. A skip here also skips the test body, which would otherwise use null pointers.
  void SetUp() override {
    if (!testsupport::DatabaseAvailable()) GTEST_SKIP() << "no test database";
    db_ = std::make_unique<testsupport::TestDatabase>("feeds");
    db_->Exec(Seed());
    testsupport::Settings settings = testsupport::DatabaseSettings(*db_);
    settings.merge(testsupport::AdminLogin());
    settings["SITE_URL"] = std::string(kSite) + "/";
    app_ = std::make_unique<testsupport::RunningApp>(std::move(settings));
  }

  // A missing answer is recorded as a failure, and an empty response is returned in place of
  // dereferencing an empty optional. gtest's ASSERT macros cannot be used here, since they need a
  // function returning void.
  HttpResponse Get(const std::string& path, const Headers& headers = {}) {
    auto response = Fetch(app_->Port(), "GET", path, headers);
    EXPECT_TRUE(response) << "no answer for " << path;
    return response.value_or(HttpResponse{});
  }

  // The feed parsed, after checking what every Atom document must have.
  pugi::xml_node Feed(pugi::xml_document& document) {
    // The returned node is only a handle into the caller's document, so the document must outlive
    // it and everything reached through it. The checks are non-fatal: a broken feed is reported,
    // and the caller still gets a node, possibly a null one.
    HttpResponse r = Get("/feed.xml");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Type"), "application/atom+xml; charset=utf-8");
    // Looks at the raw bytes before parsing, so a stray control character is reported by its code.
    // Bytes of multi-byte UTF-8 letters are 0x80 or higher and pass.
    for (unsigned char c : r.body) {
      EXPECT_TRUE(c >= 0x20 || c == '\t' || c == '\n' || c == '\r')
          << "a character XML does not allow: " << int(c);
    }
    auto parsed = document.load_string(r.body.c_str());
    EXPECT_TRUE(parsed) << parsed.description() << " at " << parsed.offset;
    pugi::xml_node feed = document.child("feed");
    EXPECT_STREQ(feed.attribute("xmlns").value(), "http://www.w3.org/2005/Atom");
    EXPECT_EQ(Child(feed, "id"), std::string(kSite) + "/");
    EXPECT_FALSE(Child(feed, "title").empty());
    EXPECT_TRUE(IsRFC3339(Child(feed, "updated"))) << Child(feed, "updated");
    EXPECT_FALSE(Child(feed.child("author"), "name").empty());
    EXPECT_STREQ(feed.find_child_by_attribute("link", "rel", "self").attribute("href").value(),
                 "https://blog.example/feed.xml");

    std::set<std::string> ids;
    for (pugi::xml_node entry : feed.children("entry")) {
      const std::string id = Child(entry, "id");
      SCOPED_TRACE(id);
      EXPECT_TRUE(ids.insert(id).second) << "ids are unique";
      EXPECT_TRUE(IsSiteLink(id));
      EXPECT_FALSE(Child(entry, "title").empty());
      EXPECT_TRUE(IsRFC3339(Child(entry, "updated")));
      EXPECT_TRUE(IsRFC3339(Child(entry, "published")));
      // The entry's id doubles as its address, so the alternate link must repeat it exactly.
      EXPECT_EQ(entry.find_child_by_attribute("link", "rel", "alternate").attribute("href").value(),
                id);
      EXPECT_STREQ(entry.child("content").attribute("type").value(), "html");
    }
    return feed;
  }

  // Declared before the app so that it is destroyed after it: members go in reverse order, and the
  // server is gone before its database object.
  std::unique_ptr<testsupport::TestDatabase> db_;
  std::unique_ptr<testsupport::RunningApp> app_;
};

TEST_F(FeedsTest, FeedHoldsTheTwentyNewestActiveArticlesAsTheyWereWritten) {
  pugi::xml_document document;
  pugi::xml_node feed = Feed(document);
  std::vector<pugi::xml_node> entries(feed.children("entry").begin(), feed.children("entry").end());
  // Fatal, because the checks below index up to entries[19].
  ASSERT_EQ(entries.size(), 20u);
  EXPECT_EQ(Child(feed, "updated"), "2021-04-10T10:00:00Z") << "the newest article's time";

  const pugi::xml_node second = entries[0];
  EXPECT_EQ(Child(second, "id"), "https://blog.example/article/Second");
  EXPECT_EQ(Child(second, "title"), kTrickyTitle);
  EXPECT_EQ(Child(second, "summary"), kTrickyPreview);
  // The parser removes exactly one level of escaping, so equality with the stored text rules out
  // both missing and double escaping.
  EXPECT_EQ(Child(second, "content"), kTrickyText) << "the text, escaped once, as HTML";
  EXPECT_EQ(Child(second, "published"), "2021-04-10T10:00:00Z");
  std::vector<std::string> categories;
  for (auto c : second.children("category")) categories.emplace_back(c.attribute("term").value());
  EXPECT_EQ(categories, (std::vector<std::string>{"Go & C", "PHP"}));

  EXPECT_EQ(Child(entries[1], "id"), "https://blog.example/article/first");
  // The form feed of the seed comes out as U+FFFD, bytes EF BF BD: the character is replaced, not
  // dropped, and the rest of the text is kept.
  EXPECT_EQ(Child(entries[1], "content"), "<p>Один\xEF\xBF\xBD</p>");
  EXPECT_EQ(Child(entries[2], "id"), "https://blog.example/article/old-30");
  // Articles 2 and 1 take the first two places, leaving 18 for the old ones: 30 down to 13.
  // Numbers 12, 11 and 10 fall off the end.
  EXPECT_EQ(Child(entries[19], "id"), "https://blog.example/article/old-13");
  EXPECT_TRUE(entries[2].child("summary").empty()) << "no preview text, no summary";
  for (const auto& entry : entries)
    EXPECT_NE(Child(entry, "id"), "https://blog.example/article/hidden");

  // HEAD: the feed's head and length, no body.
  const std::string body = Get("/feed.xml").body;
  testsupport::HttpClient client(app_->Port());
  auto head = client.RoundTrip(testsupport::BuildRequest("HEAD", "/feed.xml"), true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->Header("Content-Type"), "application/atom+xml; charset=utf-8");
  // The length counts bytes, as std::string::size() does, so Cyrillic letters count as two each.
  EXPECT_EQ(head->Header("Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(head->body, "");
}

TEST_F(FeedsTest, SitemapListsTheSiteEveryActiveArticleAndEveryTagInUse) {
  HttpResponse r = Get("/sitemap.xml");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Type"), "application/xml; charset=utf-8");
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(r.body.c_str()));
  pugi::xml_node urlset = document.child("urlset");
  EXPECT_STREQ(urlset.attribute("xmlns").value(), "http://www.sitemaps.org/schemas/sitemap/0.9");

  std::map<std::string, std::string> lastmod;
  // Walks all children, not just those named url, so a foreign element fails the name check
  // instead of being passed over.
  for (pugi::xml_node url : urlset.children()) {
    EXPECT_STREQ(url.name(), "url");
    const std::string loc = Child(url, "loc");
    EXPECT_TRUE(IsSiteLink(loc)) << loc;
    EXPECT_LT(loc.size(), 2048u);
    EXPECT_TRUE(lastmod.emplace(loc, Child(url, "lastmod")).second) << "listed twice: " << loc;
    if (!lastmod[loc].empty()) {
      EXPECT_TRUE(IsRFC3339(lastmod[loc])) << lastmod[loc];
    }
  }
  // The main page carries the time of the newest active article, and tag pages carry none. With
  // the 21 old articles added below, the map holds 26 addresses: the sitemap is not cut to 20 as
  // the feed is.
  std::map<std::string, std::string> want{
      {"https://blog.example/", "2021-04-10T10:00:00Z"},
      {"https://blog.example/article/Second", "2021-04-10T10:00:00Z"},
      {"https://blog.example/article/first", "2021-03-05T09:04:05Z"},
      {"https://blog.example/tag/go", ""},
      {"https://blog.example/tag/PHP", ""},
  };
  for (int i = 10; i <= 30; ++i) {
    want["https://blog.example/article/old-" + std::to_string(i)] =
        "2019-01-" + std::to_string(i) + "T08:00:00Z";
  }
  // Comparing whole maps catches both missing and extra addresses, while the order within the
  // sitemap does not matter.
  EXPECT_EQ(lastmod, want) << "no draft, no tag of drafts only";
}

TEST_F(FeedsTest, RobotsAllowEverythingAndNameTheSitemap) {
  HttpResponse r = Get("/robots.txt");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.body, "User-agent: *\nAllow: /\n\nSitemap: https://blog.example/sitemap.xml\n");
}

TEST_F(FeedsTest, EveryPageHeadNamesItsCanonicalAddressAndPreview) {
  constexpr char kSiteTitle[] = "Пермалунь - статьи про PHP, Go, алгоритмы";
  const struct {
    const char* path;
    std::string title;
    const char* canonical;  // empty: the page has no canonical address
    const char* type;
    std::string description;
    const char* image;
  } cases[] = {
      {"/", kSiteTitle, "https://blog.example/", "website", "список статей", ""},
      {"/?page=2", kSiteTitle, "https://blog.example/", "website", "список статей", ""},
      {"/TAG/go/?utm_source=x", std::string("Тег Go & C — ") + kSiteTitle,
       "https://blog.example/tag/go", "website", "статьи с тегом Go & C", ""},
      {"/tag/PHP", std::string("Тег PHP — ") + kSiteTitle, "https://blog.example/tag/PHP",
       "website", "статьи с тегом PHP", ""},
      {"/ARTICLE/Second/?a=1", std::string(kTrickyTitle) + " — " + kSiteTitle,
       "https://blog.example/article/Second", "article", kTrickyPreview,
       "https://blog.example/img/2.png"},
      {"/article/first", std::string("Первая статья — ") + kSiteTitle,
       "https://blog.example/article/first", "article", "Про первую", ""},
      {"/article/hidden", std::string("Страница не найдена — ") + kSiteTitle, "", "", "", ""},
  };
  // The odd request paths show what the canonical address drops and keeps: /ARTICLE/Second/?a=1
  // loses the upper-case prefix, the final slash and the query, but "Second" keeps its capital
  // letter as stored.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    HttpResponse r = Get(c.path);
    const Head head = ParseHead(r.body);
    EXPECT_EQ(head.title, c.title);
    EXPECT_EQ(head.Find("type", "application/atom+xml", "href"), "/feed.xml");
    EXPECT_EQ(head.Find("rel", "canonical", "href"), c.canonical);
    EXPECT_EQ(head.Find("property", "og:url", "content"), c.canonical);
    // The draft's page is checked only for its title, its feed link and the lack of an address;
    // the preview checks below apply to pages that exist.
    if (*c.canonical == '\0') continue;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(head.Find("property", "og:type", "content"), c.type);
    EXPECT_FALSE(head.Find("property", "og:title", "content").empty());
    EXPECT_EQ(head.Find("property", "og:description", "content"), c.description);
    EXPECT_EQ(head.Find("property", "og:image", "content"), c.image);
    EXPECT_EQ(head.Find("name", "twitter:card", "content"),
              *c.image ? "summary_large_image" : "summary");
  }
  // Uses Has because Find would return "" for a canonical link with an empty address too.
  EXPECT_FALSE(ParseHead(Get("/nope").body).Has("rel", "canonical"));
}

TEST_F(FeedsTest, ArticlePageDescribesItselfAsBlogPostingAndDatesItsTimes) {
  HttpResponse r = Get("/article/Second");
  ASSERT_EQ(r.status, 200);
  const std::string open = "<script type=\"application/ld+json\">";
  const auto start = r.body.find(open);
  ASSERT_NE(start, std::string::npos);
  const auto end = r.body.find("</script>", start);
  const std::string script = r.body.substr(start + open.size(), end - start - open.size());
  // The headline contains <b>, so its < must be written as a JSON escape. The headline comparison
  // below then shows that parsing brings the original title back.
  EXPECT_EQ(script.find('<'), std::string::npos) << "nothing in the script can end it";

  boost::system::error_code failure;
  boost::json::value posting = boost::json::parse(script, failure);
  ASSERT_FALSE(failure) << failure.message() << "\n" << script;
  const auto& o = posting.as_object();
  EXPECT_EQ(o.at("@context").as_string(), "https://schema.org");
  EXPECT_EQ(o.at("@type").as_string(), "BlogPosting");
  EXPECT_EQ(o.at("headline").as_string(), kTrickyTitle);
  EXPECT_EQ(o.at("datePublished").as_string(), "2021-04-10T10:00:00Z");
  EXPECT_EQ(o.at("image").as_string(), "https://blog.example/img/2.png");
  EXPECT_EQ(o.at("keywords").as_string(), "go, php");
  EXPECT_EQ(o.at("url").as_string(), "https://blog.example/article/Second");

  // The article's own date and each sidebar date carry the machine-readable time.
  EXPECT_NE(r.body.find("<time datetime=\"2021-04-10T10:00:00Z\">10 апреля 2021</time>"),
            std::string::npos);
  EXPECT_NE(r.body.find("<time datetime=\"2021-03-05T09:04:05Z\">5 марта 2021</time>"),
            std::string::npos);
  const std::string main = Get("/").body;
  std::size_t times = 0;
  for (auto at = main.find("<time datetime=\""); at != std::string::npos;
       at = main.find("<time datetime=\"", at + 1)) {
    ++times;
  }
  // Articles 1 and 2 plus the 21 old ones; the draft is not counted.
  EXPECT_EQ(times, 23u) << "one per listed article";
}

TEST_F(FeedsTest, LinksComeFromTheSettingNeverFromTheHostHeader) {
  // The forged host fills the cache first; a later honest request gets the same links.
  const Headers forged{{"Host", "evil.example"}, {"X-Forwarded-Host", "evil.example"}};
  for (const char* path :
       {"/feed.xml", "/sitemap.xml", "/robots.txt", "/article/Second", "/tag/go", "/"}) {
    SCOPED_TRACE(path);
    // The forged request must come first: after an honest one, a cached page could answer it and
    // hide a link built from the header.
    HttpResponse first = Get(path, forged);
    HttpResponse second = Get(path);
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body.find("evil.example"), std::string::npos);
    // Without this, a document holding no absolute link at all would pass the check above.
    EXPECT_NE(first.body.find(kSite), std::string::npos);
    EXPECT_EQ(first.body, second.body);
  }
}

TEST_F(FeedsTest, ArticleSavedInTheAdminAreaIsInTheFeedAtOnce) {
  pugi::xml_document before;
  // Besides fixing the starting point, this request makes the server build the feed before the
  // save, so the later read shows that an already built copy is not served again.
  ASSERT_EQ(Child(Feed(before).child("entry"), "id"), "https://blog.example/article/Second");
  Get("/sitemap.xml");  // cached too

  // Tag 2 is the id of PHP in the seed. The 2030 date is later than every seeded one, which puts
  // the article first in the feed, and having no time of day it is expected back as midnight UTC.
  const std::string body = testsupport::Form({{"title", "Свежая статья"},
                                              {"url", "fresh"},
                                              {"text", "<p>Новое</p>"},
                                              {"preview_text", "Только что"},
                                              {"image", "/img/fresh.png"},
                                              {"publish_time", "2030-01-02"},
                                              {"is_active", "on"},
                                              {"tag", "2"}});
  auto saved = Fetch(app_->Port(), "POST", "/admin/article/add",
                     {{"Authorization", testsupport::kAdminAuth},
                      {"Content-Type", "application/x-www-form-urlencoded"}},
                     std::string_view(body));
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->status, 302) << saved->body;

  pugi::xml_document after;
  pugi::xml_node feed = Feed(after);
  pugi::xml_node fresh = feed.child("entry");
  EXPECT_EQ(Child(fresh, "id"), "https://blog.example/article/fresh");
  EXPECT_EQ(Child(fresh, "title"), "Свежая статья");
  EXPECT_EQ(Child(fresh, "summary"), "Только что");
  EXPECT_EQ(Child(fresh, "published"), "2030-01-02T00:00:00Z");
  EXPECT_EQ(Child(feed, "updated"), "2030-01-02T00:00:00Z");
  EXPECT_STREQ(fresh.child("category").attribute("term").value(), "PHP");
  // There are now 24 active articles, but the feed stays at 20: the new one pushes old-13 out.
  EXPECT_EQ(std::distance(feed.children("entry").begin(), feed.children("entry").end()), 20);
  EXPECT_NE(Get("/sitemap.xml").body.find("<loc>https://blog.example/article/fresh</loc>"),
            std::string::npos);
}

}  // namespace
