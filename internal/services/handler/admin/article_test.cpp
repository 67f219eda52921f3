// The article administration handlers over hand-written repositories: the
// order of reads, writes and the cache flush, refused forms and failure exits.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/service_provider/sp.hpp"
#include "internal/services/handler/admin/article.hpp"
#include "tests/support/handler/admin_fixture.hpp"

namespace {

using namespace handler::admin::testing;  // the shared fakes and the runner
using models::Article;
using models::Tag;

// The id 7 matches the route id the edit and delete tests pass, and 09:04:05 is the time an edit
// must carry over to a newly posted date. Each call returns a fresh value, so a test can turn its
// copy into a second article.
Article Stored() {
  return {.ID = 7,
          .URL = "go",
          .Title = "Go",
          .PublishTime = "2021-03-05 09:04:05",
          .Text = "<p>x</p>",
          .PreviewText = {},
          .IsActive = true,
          .Image = models::NullString::Of("/img/go.svg"),
          .MetaKeywords = {},
          .MetaDescription = {},
          .Markdown = {}};
}

// An article repository with an empty list, in which id 7 is the stored
// article, no address is taken and every write succeeds; the article pages
// never read the previews, so those calls fail.
std::shared_ptr<FakeArticles> StoredArticles(CallLog& log) {
  auto articles = std::make_shared<FakeArticles>(log);
  articles->all = std::vector<Article>{};
  articles->byID = Stored();
  articles->byURL = error::Fail(error::Error::NoRows());
  // The id the fake gives a new article; it comes back in the log as the article of the link call,
  // as in "Links.Add(41:3,1)".
  articles->added = 41;
  articles->updated = {};
  articles->deleted = {};
  return articles;
}

// The tags the article pages offer; they read only the tag list and an
// article's tags, so every other tag call fails.
std::shared_ptr<FakeTags> OfferedTags(CallLog& log) {
  auto tags = std::make_shared<FakeTags>(log, "Tags.");
  tags->all = std::vector<Tag>{{.ID = 1, .Tag = "Go", .URL = "go"},
                               {.ID = 2, .Tag = "PHP", .URL = "php"},
                               {.ID = 3, .Tag = "C++", .URL = "cpp"}};
  tags->linked = std::vector<Tag>{};
  return tags;
}

// Logs the flush, so the log shows that it comes after every write.
class FakeCache final : public interfaces::ICache {
 public:
  explicit FakeCache(CallLog& log) : log_(log) {}
  void FlushAll() override { log_.push_back("FlushAll"); }
  std::optional<view::ViewData> Get(std::string_view) const override { return std::nullopt; }
  // An unwanted call is written to the log instead of stopping the run, so a test that compares
  // the whole log fails on it.
  void Set(std::string, view::ViewData) override { log_.push_back("unexpected Set"); }
  std::uint64_t Generation() const override { return 0; }
  void Set(std::string, view::ViewData, std::uint64_t) override {
    log_.push_back("unexpected Set");
  }
  interfaces::PagePtr FindPage(std::string_view, std::time_t) const override { return nullptr; }
  error::Result<interfaces::PagePtr> GetOrBuildPage(
      std::string_view, std::time_t, const interfaces::Build<interfaces::PagePtr>&) override {
    return Unexpected<interfaces::PagePtr>("GetOrBuildPage");
  }
  error::Result<interfaces::PreviewList> SharedAllPreview(
      const interfaces::Build<std::vector<models::ArticlePreview>>&) override {
    return Unexpected<interfaces::PreviewList>("SharedAllPreview");
  }
  error::Result<interfaces::TagList> SharedAllUsed(
      const interfaces::Build<std::vector<models::Tag>>&) override {
    return Unexpected<interfaces::TagList>("SharedAllUsed");
  }

 private:
  template <class T>
  error::Result<T> Unexpected(const std::string& operation) {
    log_.push_back("unexpected " + operation);
    return error::Fail("unexpected call");
  }
  CallLog& log_;
};

// The fields every accepted form needs.
constexpr char kValid[] = "title=T&url=t&text=x&image=/i.png&publish_time=2024-02-29";

// Each test gets a new fixture object with its own log and fakes, so answers changed in one test
// do not reach the next; the templates are shared by the whole suite.
class AdminArticles : public ::testing::Test {
 protected:
  // Templates that print the view data plainly; the real markup is checked end to end.
  static void SetUpTestSuite() {
    // An edit page prints its heading, "apply" if that button is offered, then id, title and date,
    // the tag ids with * after each chosen one, and the errors as key=message. So
    // "|7,T,2024-02-29|tags:1 2* 3 |" is article 7 with tag 2 chosen and no errors.
    templates_ = new TemplateDir(
        "admin-article-templates",
        {{"admin/_layout.html", "[{{ section }}|{{ embed() }}]"},
         {"admin/article.html",
          "{% for a in articles %}{{ a.ID }} {{ a.PublishTime }} "
          "{% if a.IsActive %}active{% else %}draft{% endif %};{% endfor %}"},
         {"admin/article_edit.html",
          "{{ title }}|{% if show_apply %}apply{% endif %}|{{ form.ID }},{{ form.Title }},"
          "{{ form.PublishTime }}|tags:{% for t in tags %}{{ t.ID }}"
          "{% if form.ActiveTags[t.ID] %}*{% endif %} {% endfor %}"
          "|{% for k, v in errors %}{{ k }}={{ v }};{% endfor %}"},
         {"admin/article_delete.html", "{{ article }}"}});
    ASSERT_TRUE(templates_->Load().has_value());
  }
  static void TearDownTestSuite() {
    delete templates_;
    templates_ = nullptr;
  }

  // The provider and the cache are new on each call, but the repositories and the log belong to
  // the fixture, so a test that sends several requests clears the log between them to compare each
  // on its own.
  Outcome Run(http::Handler (*make)(std::shared_ptr<interfaces::IServiceProvider>),
              Request request) {
    if (request.target.empty()) request.target = "/admin/article";
    // The article pages need neither the settings nor the mailer; they stay null.
    auto services = std::make_shared<service_provider::ServiceProvider>(service_provider::Services{
        .cache = std::make_shared<FakeCache>(log),
        .articleRepository = articles,
        .tagRepository = tags,
        .articleTagRepository = links,
    });
    return RunHandler(make(services), templates_->Views(), request);
  }

  static void ExpectRedirect(const Outcome& outcome) { ExpectRedirectTo(outcome, "/admin"); }

  // Declared before the fakes because their initialisers take it by reference: members are built
  // in declaration order, so the log must exist first.
  CallLog log;
  std::shared_ptr<FakeArticles> articles = StoredArticles(log);
  std::shared_ptr<FakeTags> tags = OfferedTags(log);
  std::shared_ptr<FakeLinks> links = std::make_shared<FakeLinks>(log);

  static inline TemplateDir* templates_ = nullptr;
};

using handler::admin::AddArticleHandler;
using handler::admin::ArticleHandler;
using handler::admin::DeleteArticleHandler;
using handler::admin::EditArticleHandler;

TEST_F(AdminArticles, ListShowsDatesAndStatesOrFailsOnAnUnreadableDate) {
  auto draft = Stored();
  draft.ID = 8;
  draft.IsActive = false;
  draft.PublishTime = "2019-12-31 23:59:59";
  articles->all = std::vector<Article>{Stored(), draft};
  auto outcome = Run(ArticleHandler, {});
  ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().Message();
  EXPECT_EQ(outcome.body, "[article|7 5 марта 2021 active;8 31 декабря 2019 draft;]");

  // The zero date has no month or day to show. One such article fails the whole list, although the
  // other one in it is readable.
  draft.PublishTime = "0000-00-00 00:00:00";
  articles->all = std::vector<Article>{Stored(), draft};
  EXPECT_FALSE(Run(ArticleHandler, {}).result.has_value());
}

// Tags 3, 1, 3 are linked as 3,1: the repeat is dropped and the posted order stays. The posted
// id=9 has no effect, as Add gets 0 and the link call gets the returned 41, and action=apply still
// leads to the list.
TEST_F(AdminArticles, AddStoresTheArticleThenLinksEachTagOnceThenFlushes) {
  auto outcome = Run(AddArticleHandler, {.method = http::Method::Post,
                                         .body = std::string(kValid) +
                                                 "&preview_text=&meta_keywords=+&tag=3&tag=1&tag=3"
                                                 "&action=apply&id=9"});
  ExpectRedirect(outcome);
  // In a form body + stands for a space, so the keywords arrive as one space and are stored as '
  // ', not as NULL. The date is a real one because 2024 is a leap year.
  EXPECT_EQ(log, (CallLog{"Tags.GetAll", "GetByURL(t)",
                          "Add(0,t,T,2024-02-29 00:00:00,NULL,'/i.png',' ',NULL,draft)",
                          "Links.Add(41:3,1)", "FlushAll"}));
}

TEST_F(AdminArticles, AddWithoutTagsMakesNoLinkCall) {
  ExpectRedirect(Run(AddArticleHandler, {.method = http::Method::Post, .body = kValid}));
  EXPECT_EQ(log,
            (CallLog{"Tags.GetAll", "GetByURL(t)",
                     "Add(0,t,T,2024-02-29 00:00:00,NULL,'/i.png',NULL,NULL,draft)", "FlushAll"}));
}

// A blank form has id 0, an empty title and an empty date, hence "0,,", and no "apply" between the
// bars. With no address posted there is nothing to look up, so the tag list is the only read.
TEST_F(AdminArticles, AddShowsABlankFormOnGet) {
  auto outcome = Run(AddArticleHandler, {});
  ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().Message();
  EXPECT_EQ(outcome.body, "[article|Добавление статьи||0,,|tags:1 2 3 |]");
  EXPECT_EQ(log, CallLog{"Tags.GetAll"});
}

TEST_F(AdminArticles, RefusedAddsShowTheFormAgainAndWriteNothing) {
  const std::string taken = "ArticleForm.URL=Статья с данным URL уже существует;";
  const std::string badDate =
      "ArticleForm.PublishTime=Дата публикации должна быть датой в формате ГГГГ-ММ-ДД;";
  struct Case {
    const char* name;
    std::string body;
    Answer<Article> byURL;
    std::string form;    // what the page shows after "Добавление статьи||"
    std::string errors;  // the messages, in key order
  };
  // The second row shows that the address is looked up even when a rule has failed, so both
  // messages appear at once, Title sorting before URL. "2024-13-45" has the right shape but month
  // 13, and goes back into the form as typed.
  const std::vector<Case> cases = {
      {"address taken, chosen tags kept", std::string(kValid) + "&tag=2&tag=3", Stored(),
       "0,T,2024-02-29|tags:1 2* 3* ", taken},
      {"rule failure and uniqueness message together",
       "url=t&text=x&image=/i.png&publish_time=2024-01-01", Stored(), "0,,2024-01-01|tags:1 2 3 ",
       "ArticleForm.Title=Название обязательное поле;" + taken},
      {"not a calendar day", "title=T&url=t&text=x&image=/i.png&publish_time=2024-13-45",
       error::Fail(error::Error::NoRows()), "0,T,2024-13-45|tags:1 2 3 ", badDate},
      {"not a date at all", "title=T&url=t&text=x&image=/i.png&publish_time=abc",
       error::Fail(error::Error::NoRows()), "0,T,abc|tags:1 2 3 ", badDate},
      {"an empty date has its rule message only", "title=T&url=t&text=x&image=/i.png",
       error::Fail(error::Error::NoRows()), "0,T,|tags:1 2 3 ",
       "ArticleForm.PublishTime=Дата публикации обязательное поле;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    articles->byURL = c.byURL;
    auto outcome = Run(AddArticleHandler, {.method = http::Method::Post, .body = c.body});
    ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().Message();
    EXPECT_EQ(outcome.status, 200);
    EXPECT_EQ(outcome.body, "[article|Добавление статьи||" + c.form + "|" + c.errors + "]");
    ASSERT_EQ(log.size(), 2u);
    // rfind limited to position 0 matches only at the start of the entry. With two entries and the
    // lookup as the second, no write followed it.
    EXPECT_EQ(log[1].rfind("GetByURL(", 0), 0u);
  }
}

TEST_F(AdminArticles, ANonIntegerTagFailsTheRequestEvenWhenRulesFailToo) {
  // The last body holds 2^63, one more than a signed 64-bit integer can hold. "+-1" decodes to a
  // space and -1, and an empty value is no number either. "tag=abc" alone also lacks the title and
  // other needed fields, yet the tag error wins over showing the form again.
  for (const std::string& body : {std::string(kValid) + "&tag=1&tag=abc", std::string("tag=abc"),
                                  std::string(kValid) + "&tag=", std::string(kValid) + "&tag=+-1",
                                  std::string(kValid) + "&tag=9223372036854775808"}) {
    SCOPED_TRACE(body);
    log.clear();
    auto outcome = Run(AddArticleHandler, {.method = http::Method::Post, .body = body});
    ASSERT_FALSE(outcome.result.has_value());
    EXPECT_FALSE(outcome.result.error().IsHttp());
    EXPECT_EQ(log.size(), 2u) << "nothing written";
  }
}

// The lookup finds the address free, yet the insert meets a duplicate key, as when another request
// takes the address in between. The answer is the same message as for an address found taken, and
// the form gets back the posted 2024-02-29 without the time added for storage.
TEST_F(AdminArticles, AWriteRefusedForTheAddressShowsTheFormAgain) {
  articles->added = error::Fail(
      error::Error::DuplicateKey("Error 1062: Duplicate entry 't' for key 'article_url'"));
  auto outcome = Run(AddArticleHandler, {.method = http::Method::Post, .body = kValid});
  ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().Message();
  EXPECT_EQ(outcome.body,
            "[article|Добавление статьи||0,T,2024-02-29|tags:1 2 3 |"
            "ArticleForm.URL=Статья с данным URL уже существует;]");
  EXPECT_EQ(log.back(), "Add(0,t,T,2024-02-29 00:00:00,NULL,'/i.png',NULL,NULL,draft)")
      << "no flush";
}

TEST_F(AdminArticles, AFailedWriteIsReturnedAndNothingIsFlushed) {
  const std::string lost = "Lost connection to server during query";
  // The failure comes from the link call, after the article write has succeeded, and its message
  // must reach the caller unchanged. The log ending in that call shows that no flush followed.
  links->added = error::Fail(lost);
  auto add = Run(AddArticleHandler,
                 {.method = http::Method::Post, .body = std::string(kValid) + "&tag=1"});
  ASSERT_FALSE(add.result.has_value());
  EXPECT_EQ(add.result.error().Message(), lost);
  EXPECT_EQ(log.back(), "Links.Add(41:1)");

  log.clear();
  auto edit =
      Run(EditArticleHandler,
          {.method = http::Method::Post, .id = "7", .body = std::string(kValid) + "&tag=1"});
  ASSERT_FALSE(edit.result.has_value());
  EXPECT_EQ(log.back(), "Links.Add(7:1)");

  log.clear();
  // An article is deleted after its links, so a failure at the links must keep Delete(7) out of
  // the log.
  links->deletedAll = error::Fail(lost);
  auto removed = Run(DeleteArticleHandler, {.method = http::Method::Post, .id = "7"});
  ASSERT_FALSE(removed.result.has_value());
  EXPECT_EQ(log, (CallLog{"GetByID(7)", "Links.DeleteByArticleID(7)"})) << "the article stays";
}

TEST_F(AdminArticles, EditShowsTheStoredArticleWithItsTagsChosen) {
  tags->linked = std::vector<Tag>{{.ID = 3, .Tag = "C++", .URL = "cpp"}};
  // PUT is answered like GET: title=changed in the body is ignored and the stored "Go" is shown.
  // The date on the page is the stored date-time without its time of day.
  for (auto method : {http::Method::Get, http::Method::Head, http::Method::Put}) {
    log.clear();
    auto outcome = Run(EditArticleHandler, {.method = method, .id = "7", .body = "title=changed"});
    ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().Message();
    EXPECT_EQ(outcome.body, "[article|Редактирование статьи|apply|7,Go,2021-03-05|tags:1 2 3* |]");
    EXPECT_EQ(log, (CallLog{"GetByID(7)", "Tags.GetByArticleID(7)", "Tags.GetAll"}));
  }
}

// Links are changed by difference: posted ids not yet linked are added, linked ids not posted are
// deleted, and an empty side makes no call. With 1, 2 linked and 2, 3 posted, 3 is added, 1 is
// deleted and 2 is left alone.
TEST_F(AdminArticles, EditAddsNewLinksBeforeDeletingOldOnes) {
  struct Case {
    const char* name;
    std::string tags;  // the tag part of the body
    CallLog changes;   // the link calls
  };
  const std::vector<Case> cases = {
      {"linked 1, 2; posted 2, 3", "&tag=2&tag=3", {"Links.Add(7:3)", "Links.Delete(7:1)"}},
      {"no tag posted unlinks all", "", {"Links.Delete(7:1,2)"}},
      {"the same tags change nothing", "&tag=2&tag=1", {}},
      {"a repeated new tag is linked once", "&tag=1&tag=2&tag=3&tag=3&tag=5", {"Links.Add(7:3,5)"}},
  };
  tags->linked =
      std::vector<Tag>{{.ID = 1, .Tag = "Go", .URL = "go"}, {.ID = 2, .Tag = "PHP", .URL = "php"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    auto outcome = Run(
        EditArticleHandler,
        {.method = http::Method::Post, .id = "7", .body = std::string(kValid) + "&id=99" + c.tags});
    ExpectRedirect(outcome);
    // The body's id=99 is ignored, as Update gets the route's 7. The posted 2024-02-29 is joined
    // with 09:04:05 from the stored article, which is why that article has to be read before the
    // update.
    CallLog want{"GetByID(7)", "Tags.GetByArticleID(7)", "Tags.GetAll", "GetByURL(t)",
                 "Update(7,t,T,2024-02-29 09:04:05,NULL,'/i.png',NULL,NULL,draft)"};
    want.insert(want.end(), c.changes.begin(), c.changes.end());
    want.push_back("FlushAll");
    EXPECT_EQ(log, want);
  }
}

TEST_F(AdminArticles, EditActionDecidesBetweenTheListAndTheSavedForm) {
  struct Case {
    std::string target, body;
    bool stays;
  };
  // Of the values tried, only apply keeps the editor on the form; save, an empty value and no
  // value lead to the list. In the last row the query says apply and the body save, and apply
  // wins.
  const std::vector<Case> cases = {
      {"/admin/article", "&action=save", false},
      {"/admin/article", "&action=", false},
      {"/admin/article", "", false},
      {"/admin/article", "&action=apply", true},
      {"/admin/article?action=apply", "&action=save", true},  // the query comes first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + c.body);
    log.clear();
    auto outcome = Run(EditArticleHandler, {.method = http::Method::Post,
                                            .id = "7",
                                            .body = std::string(kValid) + "&tag=2" + c.body,
                                            .target = c.target});
    EXPECT_EQ(log.back(), "FlushAll") << "saved either way";
    if (!c.stays) {
      ExpectRedirect(outcome);
      continue;
    }
    ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().Message();
    EXPECT_EQ(outcome.status, 200);
    // The page shows the posted title T and tag 2 chosen, while the fake still holds "Go" and no
    // linked tags, so the form is filled from what was posted and not from a second read.
    EXPECT_EQ(outcome.body, "[article|Редактирование статьи|apply|7,T,2024-02-29|tags:1 2* 3 |]");
  }
}

TEST_F(AdminArticles, EditComparesTheAddressOwnerWithTheRouteId) {
  const std::string taken = "ArticleForm.URL=Статья с данным URL уже существует;";
  auto other = Stored();
  other.ID = 8;
  struct Case {
    const char* name;
    Answer<Article> owner;
    bool refused;
  };
  // The body posts id=8, which is also the id of `other`. Were that id used for the comparison,
  // the second row would pass and the first would be refused; with the route's 7 it is the other
  // way round.
  const std::vector<Case> cases = {
      {"its own address", Stored(), false},
      {"another article's address", other, true},
      {"a failed lookup counts as free", error::Fail("Lost connection"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    articles->byURL = c.owner;
    auto outcome =
        Run(EditArticleHandler,
            {.method = http::Method::Post, .id = "7", .body = std::string(kValid) + "&id=8"});
    if (!c.refused) {
      ExpectRedirect(outcome);
      continue;
    }
    ASSERT_TRUE(outcome.result.has_value());
    EXPECT_EQ(outcome.body,
              "[article|Редактирование статьи|apply|7,T,2024-02-29|tags:1 2 3 |" + taken + "]");
    EXPECT_EQ(log.back(), "GetByURL(t)");
  }
}

// NoRows from the article lookup becomes a 404 for editing and for deleting, on the confirmation
// page as well as on the POST.
TEST_F(AdminArticles, MissingArticles) {
  articles->byID = error::Fail(error::Error::NoRows());
  auto edit = Run(EditArticleHandler, {.id = "7"});
  ASSERT_FALSE(edit.result.has_value());
  EXPECT_EQ(edit.result.error().Status(), 404);

  // Also a delete pressed for an article another tab has deleted already.
  for (auto method : {http::Method::Get, http::Method::Post}) {
    auto deleted = Run(DeleteArticleHandler, {.method = method, .id = "7"});
    ASSERT_FALSE(deleted.result.has_value());
    EXPECT_EQ(deleted.result.error().Status(), 404);
    EXPECT_EQ(log.back(), "GetByID(7)") << "nothing written, nothing flushed";
  }

  // A database error of another kind must not pass for a missing article: it is returned without
  // an HTTP status.
  articles->byID = error::Fail("Error 1146: Table 'blog.article' doesn't exist");
  auto broken = Run(EditArticleHandler, {.id = "7"});
  ASSERT_FALSE(broken.result.has_value());
  EXPECT_FALSE(broken.result.error().IsHttp());
}

TEST_F(AdminArticles, DeleteConfirmsOnGetAndRemovesLinksThenTheArticleOnPost) {
  auto shown = Run(DeleteArticleHandler, {.id = "7"});
  ASSERT_TRUE(shown.result.has_value()) << shown.result.error().Message();
  EXPECT_EQ(shown.body, "[article|Go]");
  EXPECT_EQ(log, CallLog{"GetByID(7)"});

  log.clear();
  // The route id "+7" is read as 7, as the logged calls show. The article is read on POST as well,
  // which is how a missing one gives its 404 before anything is written.
  ExpectRedirect(Run(DeleteArticleHandler, {.method = http::Method::Post, .id = "+7"}));
  EXPECT_EQ(log, (CallLog{"GetByID(7)", "Links.DeleteByArticleID(7)", "Delete(7)", "FlushAll"}));
}

}  // namespace
