// The tag administration handlers over a hand-written tag repository: call
// order, refused forms, failure exits and cache flushes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/service_provider/sp.hpp"
#include "internal/services/cache/cache.hpp"
#include "internal/services/handler/admin/tag.hpp"
#include "tests/support/handler/admin_fixture.hpp"

namespace {

using namespace handler::admin::testing;  // the shared fakes and the runner
using models::Tag;

// What MariaDB answers when a write hits the unique key of tag.url.
error::Error DuplicateURL() {
  // Built with DuplicateKey rather than from plain text. The cases using it expect the form again
  // with the message for a taken address, whereas a write error made from text alone ends the
  // request.
  return error::Error::DuplicateKey("Error 1062: Duplicate entry 'go' for key 'tag_url'");
}

// A tag repository in which id 1 is the tag Go, no address is taken, the tag
// is unused and every write succeeds. The tag pages never read an article's
// tags or the tags in use, so those calls fail.
std::shared_ptr<FakeTags> StoredTags(CallLog& log) {
  // The fake keeps a reference to `log`, so the log has to outlive the repository. Answers not set
  // below, `allUsed` and `linked`, keep their initial failure.
  auto tags = std::make_shared<FakeTags>(log);
  tags->all = std::vector<Tag>{};
  // The fake answers from this field whatever id is asked for, so GetByID(-5) also yields the tag
  // with ID 1.
  tags->byID = Tag{.ID = 1, .Tag = "Go", .URL = "go"};
  // NoRows is how the lookup reports a free address.
  tags->byURL = error::Fail(error::Error::NoRows());
  tags->used = false;
  tags->added = {};
  tags->updated = {};
  tags->deleted = {};
  return tags;
}

// Fixture for the tag handlers. The templates are loaded once for the suite, while the log, the
// repository and the cache are new for each test. A test sets the answers in `tags`, makes a
// handler from Services(), runs it, then compares the logged calls, the outcome and the state of
// the cache.
class AdminTags : public ::testing::Test {
 protected:
  // Templates that print the view data plainly; the real markup is checked end to end.
  static void SetUpTestSuite() {
    // The layout wraps each page as [section|page], so expected bodies read like "[tag|Go:used]".
    // In the edit page the form values stand between the two colons and the errors follow as
    // key=message; pairs.
    templates_ = new TemplateDir(
        "admin-tag-templates",
        {{"admin/_layout.html", "[{{ section }}|{{ embed() }}]"},
         {"admin/tag.html", "{% for t in tags %}{{ t.ID }} {{ t.URL }} {{ t.Tag }};{% endfor %}"},
         {"admin/tag_edit.html",
          "{{ title }}:{{ form.ID }},{{ form.Tag }},{{ form.URL }}:"
          "{% for k, v in errors %}{{ k }}={{ v }};{% endfor %}"},
         {"admin/tag_delete.html", "{{ tag }}:{% if used %}used{% else %}unused{% endif %}"}});
    ASSERT_TRUE(templates_->Load().has_value());
  }
  static void TearDownTestSuite() {
    // Deleting the object also removes its temporary directory.
    delete templates_;
    templates_ = nullptr;
  }

  // Plants an entry whose disappearance shows a flush. Loops that run several cases in one test
  // call this again, because a successful write removes the entry and the next case would
  // otherwise look flushed from the start.
  void SetUp() override { cache->Set("tagrust", view::MakeViewData({})); }
  // Meaningful only after SetUp has stored the entry.
  bool Flushed() const { return !cache->Get("tagrust").has_value(); }

  // Takes the request by value so that an empty target can be filled in; RunHandler requires one.
  Outcome Run(const http::Handler& handler, Request request) {
    if (request.target.empty()) request.target = "/admin/tag";
    return RunHandler(handler, templates_->Views(), request);
  }

  // The tag pages reach only the tag repository and the cache; the other
  // services stay null.
  std::shared_ptr<interfaces::IServiceProvider> Services() {
    // The provider receives the repository that `tags` points to at this moment. Changing a field
    // of that fake later still affects a handler already made, but pointing `tags` at a new fake
    // does not.
    return std::make_shared<service_provider::ServiceProvider>(
        service_provider::Services{.cache = cache, .tagRepository = tags});
  }

  // Declared before `tags`: members are initialized in declaration order and destroyed in reverse,
  // and the fake refers to this log throughout its life.
  CallLog log;
  std::shared_ptr<FakeTags> tags = StoredTags(log);
  std::shared_ptr<services::cache> cache = std::make_shared<services::cache>();

  static inline TemplateDir* templates_ = nullptr;
};

void ExpectRedirectToList(const Outcome& outcome) { ExpectRedirectTo(outcome, "/admin/tag"); }

TEST_F(AdminTags, ListShowsEveryTagInTheRepositoryOrder) {
  // Ids 7 and 2, names PHP and Go: neither ascending ids nor alphabetical order would give this
  // sequence, so any sorting by the handler would show.
  tags->all =
      std::vector<Tag>{{.ID = 7, .Tag = "PHP", .URL = "php"}, {.ID = 2, .Tag = "Go", .URL = "go"}};
  auto outcome = Run(handler::admin::TagHandler(Services()), {});
  ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().Message();
  EXPECT_EQ(outcome.body, "[tag|7 php PHP;2 go Go;]");
  EXPECT_EQ(log, CallLog{"GetAll"});

  // The second run checks the failure exit: the repository's message comes back unaltered.
  tags->all = error::Fail("Error 1146: Table 'blog.tag' doesn't exist");
  auto failed = Run(handler::admin::TagHandler(Services()), {});
  ASSERT_FALSE(failed.result.has_value());
  EXPECT_EQ(failed.result.error().Message(), "Error 1146: Table 'blog.tag' doesn't exist");
  EXPECT_FALSE(Flushed());
}

TEST_F(AdminTags, AddShowsABlankFormWithoutTouchingTheDatabase) {
  // No database read on a plain GET, so it may run on a network thread.
  auto outcome = Run(handler::admin::AddTagHandler(Services()), {.mayBlock = false});
  ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().Message();
  // A new form has id 0, empty text, empty address and no errors, hence "0,,:" after the title.
  EXPECT_EQ(outcome.body, "[tag|Добавление тега:0,,:]");
  EXPECT_TRUE(log.empty());
}

TEST_F(AdminTags, AddStoresTheTagFlushesAndRedirects) {
  // The posted id=9 must have no effect: the repository is expected to receive id 0.
  auto outcome = Run(handler::admin::AddTagHandler(Services()),
                     {.method = http::Method::Post, .body = "tag=Rust&url=rust&id=9"});
  ExpectRedirectToList(outcome);
  // The outer parentheses keep the preprocessor from splitting the list at its comma into separate
  // macro arguments.
  EXPECT_EQ(log, (CallLog{"GetByURL(rust)", "Add(0,Rust,rust)"}));
  EXPECT_TRUE(Flushed());
}

TEST_F(AdminTags, AddOutcomes) {
  // Each case sets the answers of the lookup and the write, then names one of three endings:
  // `page` equal to "redirect" for a stored tag, a non-empty `failure` for a returned error, or
  // the text of the form shown again.
  struct Case {
    const char* name;
    std::string body = {};
    Answer<Tag> byURL;
    Answer<void> added;
    CallLog calls;
    std::string page;  // the form shown again; empty when the request fails
    std::string failure = {};
  };
  // Errors are keyed by form and field name, and the edit template prints each as key=message; so
  // this is the whole printed entry.
  const std::string taken = "TagForm.URL=Тег с данным URL уже существует;";
  std::vector<Case> cases;
  cases.push_back({"address taken",
                   "tag=Rust&url=go",
                   Tag{.ID = 1, .Tag = "Go", .URL = "go"},
                   {},
                   {"GetByURL(go)"},
                   "[tag|Добавление тега:0,Rust,go:" + taken + "]"});
  // The address is looked up even though the empty name already breaks a rule, so the user sees
  // both problems at once.
  cases.push_back({"rule message and uniqueness message together",
                   "tag=&url=go",
                   Tag{.ID = 1, .Tag = "Go", .URL = "go"},
                   {},
                   {"GetByURL(go)"},
                   "[tag|Добавление тега:0,,go:TagForm.Tag=Тег обязательное поле;" + taken + "]"});
  // An empty address is still looked up, as "GetByURL()". With no row found, only the message for
  // the required field appears.
  cases.push_back({"empty address",
                   "tag=Rust&url=",
                   error::Fail(error::Error::NoRows()),
                   {},
                   {"GetByURL()"},
                   "[tag|Добавление тега:0,Rust,:TagForm.URL=URL обязательное поле;]"});
  cases.push_back({"a failed lookup counts as a free address",
                   "tag=Rust&url=rust",
                   error::Fail("Lost connection to server during query"),
                   {},
                   {"GetByURL(rust)", "Add(0,Rust,rust)"},
                   "redirect"});
  // The lookup finds the address free but the write is refused, as happens when another request
  // stores the same address in between. The user gets the same message as from the lookup.
  cases.push_back({"the unique key refuses the address",
                   "tag=Rust&url=go",
                   error::Fail(error::Error::NoRows()),
                   error::Fail(DuplicateURL()),
                   {"GetByURL(go)", "Add(0,Rust,go)"},
                   "[tag|Добавление тега:0,Rust,go:" + taken + "]"});
  // An error other than a duplicate key is no fault of the form, so it leaves the handler as a
  // failure instead of a page.
  cases.push_back({"any other write failure",
                   "tag=Rust&url=rust",
                   error::Fail(error::Error::NoRows()),
                   error::Fail("Error 1406: Data too long for column 'tag' at row 1"),
                   {"GetByURL(rust)", "Add(0,Rust,rust)"},
                   "",
                   "Error 1406: Data too long for column 'tag' at row 1"});
  // All cases share one repository and one log, so both answers, the log and the cache entry are
  // reset before each run.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    SetUp();
    tags->byURL = c.byURL;
    tags->added = c.added;
    auto outcome = Run(handler::admin::AddTagHandler(Services()),
                       {.method = http::Method::Post, .body = c.body});
    EXPECT_EQ(log, c.calls);
    if (c.page == "redirect") {
      ExpectRedirectToList(outcome);
      EXPECT_TRUE(Flushed());
      continue;
    }
    // Holds for both remaining endings, the refused form and the returned error: nothing was
    // stored, so cached pages stay.
    EXPECT_FALSE(Flushed());
    if (!c.failure.empty()) {
      ASSERT_FALSE(outcome.result.has_value());
      EXPECT_EQ(outcome.result.error().Message(), c.failure);
      continue;
    }
    ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().Message();
    // A refused form is a successful result with status 200, not an error.
    EXPECT_EQ(outcome.status, 200);
    EXPECT_EQ(outcome.body, c.page);
  }
}

TEST_F(AdminTags, EditShowsTheStoredValues) {
  // PUT behaves like GET here: it shows the form and the log holds just the one read.
  for (auto method : {http::Method::Get, http::Method::Put}) {
    log.clear();
    auto outcome = Run(handler::admin::EditTagHandler(Services()), {.method = method, .id = "1"});
    ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().Message();
    EXPECT_EQ(outcome.body, "[tag|Редактирование тега:1,Go,go:]");
    EXPECT_EQ(log, CallLog{"GetByID(1)"});
  }
}

TEST_F(AdminTags, EditOutcomes) {
  // The route's id is 1 in each case and the stored tag is Go with address go. Posted fields
  // replace the stored values, and fields left out keep them.
  struct Case {
    const char* name;
    std::string body = {};
    Answer<Tag> byURL;
    Answer<void> updated;
    CallLog calls;
    std::string page;  // "redirect", or the form shown again
  };
  const std::string taken = "TagForm.URL=Тег с данным URL уже существует;";
  std::vector<Case> cases;
  // With no url posted, the form keeps "go" and the lookup finds tag 1 itself. A tag's own address
  // does not count as taken, so the update goes ahead.
  cases.push_back({"only the text posted keeps the stored address",
                   "tag=Golang",
                   Tag{.ID = 1, .Tag = "Go", .URL = "go"},
                   {},
                   {"GetByID(1)", "GetByURL(go)", "Update(1,Golang,go)"},
                   "redirect"});
  // Both spellings of the field are posted, yet the read and the update use id 1.
  cases.push_back({"a posted id changes nothing",
                   "id=2&ID=2&tag=Golang&url=golang",
                   error::Fail(error::Error::NoRows()),
                   {},
                   {"GetByID(1)", "GetByURL(golang)", "Update(1,Golang,golang)"},
                   "redirect"});
  cases.push_back({"another tag's address",
                   "tag=Go&url=php",
                   Tag{.ID = 2, .Tag = "PHP", .URL = "php"},
                   {},
                   {"GetByID(1)", "GetByURL(php)"},
                   "[tag|Редактирование тега:1,Go,php:" + taken + "]"});
  // Tag 2 owns the address. Were the posted id=2 used in the comparison, the owner would seem to
  // be the tag being edited and the address would pass.
  cases.push_back({"the id posted is not the owner's",
                   "id=2&url=php",
                   Tag{.ID = 2, .Tag = "PHP", .URL = "php"},
                   {},
                   {"GetByID(1)", "GetByURL(php)"},
                   "[tag|Редактирование тега:1,Go,php:" + taken + "]"});
  cases.push_back({"the unique key refuses the address",
                   "url=php",
                   error::Fail(error::Error::NoRows()),
                   error::Fail(DuplicateURL()),
                   {"GetByID(1)", "GetByURL(php)", "Update(1,Go,php)"},
                   "[tag|Редактирование тега:1,Go,php:" + taken + "]"});
  // A field posted empty differs from one left out: it overwrites the stored value, so both
  // required messages appear.
  cases.push_back({"both fields emptied",
                   "tag=&url=",
                   error::Fail(error::Error::NoRows()),
                   {},
                   {"GetByID(1)", "GetByURL()"},
                   "[tag|Редактирование тега:1,,:TagForm.Tag=Тег обязательное поле;"
                   "TagForm.URL=URL обязательное поле;]"});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    SetUp();
    tags->byURL = c.byURL;
    tags->updated = c.updated;
    auto outcome = Run(handler::admin::EditTagHandler(Services()),
                       {.method = http::Method::Post, .id = "1", .body = c.body});
    EXPECT_EQ(log, c.calls);
    if (c.page == "redirect") {
      ExpectRedirectToList(outcome);
      EXPECT_TRUE(Flushed());
      continue;
    }
    ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().Message();
    EXPECT_EQ(outcome.status, 200);
    EXPECT_EQ(outcome.body, c.page);
    EXPECT_FALSE(Flushed());
  }
}

TEST_F(AdminTags, ARouteIdWithASignReachesTheRepositoryAsANumber) {
  // Just the calls matter here, so the outcomes are dropped. The log runs on across both handlers:
  // "+007" is read as 7, and "-5" reaches IsUsed as -5 although the tag found has ID 1.
  Run(handler::admin::EditTagHandler(Services()), {.id = "+007"});
  Run(handler::admin::DeleteTagHandler(Services()), {.id = "-5"});
  EXPECT_EQ(log, (CallLog{"GetByID(7)", "GetByID(-5)", "IsUsed(-5)"}));
}

TEST_F(AdminTags, DeleteConfirmsThenDeletesEvenAUsedTag) {
  tags->used = true;
  // GET only asks for confirmation: it reads the tag and its usage and deletes nothing.
  auto shown = Run(handler::admin::DeleteTagHandler(Services()), {.id = "1"});
  ASSERT_TRUE(shown.result.has_value()) << shown.result.error().Message();
  EXPECT_EQ(shown.body, "[tag|Go:used]");
  EXPECT_EQ(log, (CallLog{"GetByID(1)", "IsUsed(1)"}));
  EXPECT_FALSE(Flushed());

  tags->used = false;
  EXPECT_EQ(Run(handler::admin::DeleteTagHandler(Services()), {.id = "1"}).body, "[tag|Go:unused]");

  // Drops the reads of the two GET runs, so the list below covers the POST alone.
  log.clear();
  tags->used = true;
  auto deleted =
      Run(handler::admin::DeleteTagHandler(Services()), {.method = http::Method::Post, .id = "1"});
  ExpectRedirectToList(deleted);
  // The POST checks usage again before deleting. A used tag does not stop the deletion, though a
  // failed check does, as the failure cases show.
  EXPECT_EQ(log, (CallLog{"GetByID(1)", "IsUsed(1)", "Delete(1)"}));
  EXPECT_TRUE(Flushed());
}

// Every failure goes back to the frame unchanged, and nothing is flushed.
// A missing tag is not found; every other failure is returned as it is.
TEST_F(AdminTags, FailuresAreReturnedAsTheyAre) {
  using Maker = http::Handler (*)(std::shared_ptr<interfaces::IServiceProvider>);
  const std::string lost = "Lost connection to server during query";
  struct Case {
    const char* name;
    Maker make;
    std::function<void(FakeTags&)> arrange;
    CallLog calls;
  };
  // Each case starts from a fresh StoredTags repository and breaks one answer; `calls` ends with
  // the operation that failed, proving that nothing runs after it. The edit posts only "tag=Go",
  // so the address stays "go".
  const std::vector<Case> cases = {
      {"edit of a missing id",
       handler::admin::EditTagHandler,
       [](FakeTags& t) { t.byID = error::Fail(error::Error::NoRows()); },
       {"GetByID(1)"}},
      {"delete of a missing id",
       handler::admin::DeleteTagHandler,
       [](FakeTags& t) { t.byID = error::Fail(error::Error::NoRows()); },
       {"GetByID(1)"}},
      {"update fails",
       handler::admin::EditTagHandler,
       [&](FakeTags& t) { t.updated = error::Fail(lost); },
       {"GetByID(1)", "GetByURL(go)", "Update(1,Go,go)"}},
      {"usage check fails",
       handler::admin::DeleteTagHandler,
       [&](FakeTags& t) { t.used = error::Fail(lost); },
       {"GetByID(1)", "IsUsed(1)"}},
      {"delete fails",
       handler::admin::DeleteTagHandler,
       [&](FakeTags& t) { t.deleted = error::Fail(lost); },
       {"GetByID(1)", "IsUsed(1)", "Delete(1)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    // Has to come before Services(), which hands over the current pointer. A new fake also undoes
    // the answer broken by the previous case.
    tags = StoredTags(log);
    c.arrange(*tags);
    auto outcome =
        Run(c.make(Services()), {.method = http::Method::Post, .id = "1", .body = "tag=Go"});
    ASSERT_FALSE(outcome.result.has_value());
    EXPECT_EQ(log, c.calls);
    EXPECT_FALSE(Flushed());
    EXPECT_EQ(outcome.body, "");
    // A single logged call marks the two missing-id cases, since the others fail at a later step.
    // A new case failing at GetByID for another reason would need a different test here.
    if (c.calls.size() == 1) {
      EXPECT_EQ(outcome.result.error().Status(), 404) << "a missing tag is not found";
    } else {
      EXPECT_EQ(outcome.result.error().Message(), lost);
    }
  }
}

TEST_F(AdminTags, AnUnsupportedBodyTypeWritesNothing) {
  // Covers a type the form reader does not accept and an empty Content-Type value.
  for (const char* type : {"text/plain", ""}) {
    SCOPED_TRACE(type);
    log.clear();
    auto add =
        Run(handler::admin::AddTagHandler(Services()),
            {.method = http::Method::Post, .body = "tag=Rust&url=rust", .contentType = type});
    ASSERT_FALSE(add.result.has_value());
    EXPECT_EQ(add.result.error().Status(), 422);
    auto edit =
        Run(handler::admin::EditTagHandler(Services()),
            {.method = http::Method::Post, .id = "1", .body = "tag=Rust", .contentType = type});
    ASSERT_FALSE(edit.result.has_value());
    EXPECT_EQ(edit.result.error().Status(), 422);
    // The log spans both runs: add refuses the body before any repository call, while edit reads
    // the stored tag first and then refuses.
    EXPECT_EQ(log, CallLog{"GetByID(1)"});
    EXPECT_FALSE(Flushed());
  }
}

}  // namespace
