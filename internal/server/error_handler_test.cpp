// The error page for each kind of failure, which failures are mailed, and a page that cannot
// render.
#include "internal/server/error_handler.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "internal/service_provider/sp.hpp"
#include "internal/services/env/env.hpp"
#include "lib/http/testing.hpp"
#include "lib/view/engine.hpp"
#include "tests/support/recording_mailer.hpp"

namespace server {
namespace {

using namespace std::chrono_literals;
using testsupport::RecordingMailer;

// A template directory with a small layout and the real error page.
class TemplateDir {
 public:
  explicit TemplateDir(bool withErrorPage) {
    // mkdtemp overwrites the X's in place, so it gets the string's own writable buffer, and
    // afterwards the same string names the directory that was created.
    std::string pattern = (std::filesystem::temp_directory_path() / "blog-error-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // engine loads it. The handler's view data has no headDescription, which is why the expected
    // pages carry an empty content attribute.
    std::ofstream(path_ / "_layout.html")
        << "<title>{{ headTitle }}</title><meta content=\"{{ headDescription }}\">"
           "<h1>{{ pageTitle }}</h1>{{ embed() }}";
    if (withErrorPage) {
      const char* source = std::getenv("BLOG_SOURCE_DIR");
      // A constructor cannot use ASSERT, so the run goes on after a failure here; the "." below
      // keeps a null pointer from being turned into a path.
      EXPECT_NE(source, nullptr) << "BLOG_SOURCE_DIR is set by the test runner";
      std::filesystem::copy_file(
          std::filesystem::path(source ? source : ".") / "internal/templates/error.html",
          path_ / "error.html");
    }
  }
  ~TemplateDir() {
    // The overload with an error code does not throw on a failed removal; an exception leaving a
    // destructor would end the whole test program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string Path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// Joins the handler to a running notifier, a recording mailer and an engine on the temporary
// templates, so a test sees both the response and what the background thread did. The notifier
// keeps its default limits: ten mails per window and ten waiting.
struct ErrorHandlerTest : ::testing::Test {
  explicit ErrorHandlerTest(bool withErrorPage = true) : templates(withErrorPage) {
    FailureNotifier::Options options;
    // The notifier calls this on its sending thread while the test reads the list from its own,
    // hence the lock here and in Logged.
    options.logLine = [this](std::string_view line) {
      std::lock_guard lock(mutex);
      logLines.emplace_back(line);
    };
    notifier = std::make_shared<FailureNotifier>(std::move(options));
    notifier->Start();
    // Only the settings and the mailer: the error handler needs nothing else,
    // and a stray use of another service dereferences null and fails loudly.
    auto services = std::make_shared<service_provider::ServiceProvider>(service_provider::Services{
        .env = std::make_shared<env::env>(env::Settings{.adminEmail = "admin@example.test"}),
        .mailer = mailer,
    });
    handler = initErrorHandler(std::move(services), notifier);
    engine = std::make_shared<view::Engine>(templates.Path(), ".html");
    EXPECT_TRUE(engine->Load().has_value());
  }

  // Runs the handler for `failure` on a fresh GET; the exchange keeps the response.
  std::unique_ptr<http::testing::FakeExchange> Handle(const error::Error& failure,
                                                      error::Result<void>* result = nullptr) {
    auto exchange = std::make_unique<http::testing::FakeExchange>(http::Method::Get, "/page");
    exchange->SetViews(engine);
    auto r = handler(exchange->Context(), failure);
    if (result) *result = r;
    // The handler queues the mail before it renders, so once it has returned, waiting for idle is
    // enough to have every mail and log line of this failure recorded. Without the wait, a check
    // that nothing was mailed could pass merely because the thread had not got to it yet.
    EXPECT_TRUE(notifier->WaitIdle(5s));
    return exchange;
  }

  std::vector<std::string> Logged() {
    std::lock_guard lock(mutex);
    return logLines;
  }

  TemplateDir templates;
  // Members are destroyed in reverse order, so the handler and the notifier go before the mutex
  // and the list. The notifier's destructor joins its thread, which may still be calling the log
  // callback that uses both.
  std::mutex mutex;
  std::vector<std::string> logLines;
  std::shared_ptr<RecordingMailer> mailer = std::make_shared<RecordingMailer>();
  std::shared_ptr<FailureNotifier> notifier;
  std::shared_ptr<view::Engine> engine;
  http::ErrorHandler handler;
};

// The small layout prints headTitle alone in the title element and ignores metaTitle, so the
// page's own title shows up only in the h1.
constexpr std::string_view kNotFoundPage =
    "<title>Пермалунь - статьи про PHP, Go, алгоритмы</title><meta content=\"\">"
    "<h1>Страница не найдена</h1><section class=\"error-page\">\n"
    "  <p class=\"error-page__code\">404</p>\n"
    "  <p class=\"error-page__text\">Запрашиваемая вами страница не найдена</p>\n"
    "  <p class=\"error-page__back\"><a href=\"/\">Вернуться на главную</a></p>\n"
    "</section>\n";

// The number shown is 500 for every code but 404: a 405 or 413 response has its own status, yet
// its page still reads 500.
constexpr std::string_view kInternalPage =
    "<title>Пермалунь - статьи про PHP, Go, алгоритмы</title><meta content=\"\">"
    "<h1>Внутренняя ошибка</h1><section class=\"error-page\">\n"
    "  <p class=\"error-page__code\">500</p>\n"
    "  <p class=\"error-page__text\">Внутренняя ошибка сервера, идем исправлять...</p>\n"
    "  <p class=\"error-page__back\"><a href=\"/\">Вернуться на главную</a></p>\n"
    "</section>\n";

TEST_F(ErrorHandlerTest, ShowsThePageAndMailsInternalFailures) {
  // Four of the rows send a mail, which stays below the ten per window, so no expected text
  // carries a line about held-back failures. A 404 or 405 is not mailed even with a message, and
  // an empty message suppresses the mail whatever the code.
  const struct {
    const char* what;
    error::Error failure;
    int status;
    std::string_view page;
    std::string mail;  // empty: none
  } cases[] = {
      {"handler's not found", error::Error::NotFound(), 404, kNotFoundPage, ""},
      {"unmatched path", error::Error::Http(404, "Cannot GET /tag/a/b"), 404, kNotFoundPage, ""},
      {"other method", error::Error::Http(405, "Method Not Allowed"), 405, kInternalPage, ""},
      {"storage failure", error::Error("dial tcp 127.0.0.1:3306: connection refused"), 500,
       kInternalPage, "Код: 500\r\nТекст: dial tcp 127.0.0.1:3306: connection refused"},
      {"no rows", error::Error::NoRows(), 500, kInternalPage,
       "Код: 500\r\nТекст: sql: no rows in result set"},
      {"body too large", error::Error::Http(413, "Request Entity Too Large"), 413, kInternalPage,
       "Код: 413\r\nТекст: Request Entity Too Large"},
      {"request timeout", error::Error::Http(408, "Request Timeout"), 408, kInternalPage,
       "Код: 408\r\nТекст: Request Timeout"},
      {"empty message", error::Error(""), 500, kInternalPage, ""},
      {"empty HTTP message", error::Error::Http(500, ""), 500, kInternalPage, ""},
  };
  // The mailer records across all rows, so this running total tells whether the current row added
  // a mail.
  std::size_t mails = 0;
  for (const auto& c : cases) {
    error::Result<void> result;
    auto exchange = Handle(c.failure, &result);
    ASSERT_TRUE(result.has_value()) << c.what << ": " << result.error().Message();
    EXPECT_EQ(exchange->Status(), c.status) << c.what;
    EXPECT_EQ(exchange->Header("Content-Type"), "text/html; charset=utf-8") << c.what;
    EXPECT_EQ(exchange->Body(), c.page) << c.what;
    const auto sent = mailer->Mails();
    if (c.mail.empty()) {
      EXPECT_EQ(sent.size(), mails) << c.what;
      continue;
    }
    // The total goes up before the comparison: the first mailed row expects 1, the second 2.
    // ASSERT stops the test here, because back() on an empty list is undefined.
    ASSERT_EQ(sent.size(), ++mails) << c.what;
    EXPECT_EQ(sent.back().to, "admin@example.test");
    EXPECT_EQ(sent.back().subject, std::string("Ошибка на сайте ") + BLOG_SITE_DOMAIN);
    EXPECT_EQ(sent.back().text, c.mail) << c.what;
  }
  EXPECT_TRUE(Logged().empty());
}

// The handler replaces the status only while it is still 200. The 302 set by an earlier step
// therefore survives the failure, together with its Location header, although the body becomes the
// error page.
TEST_F(ErrorHandlerTest, KeepsTheStatusAndHeadersSetBefore) {
  http::testing::FakeExchange exchange(http::Method::Post, "/admin/tag/add");
  exchange.SetViews(engine);
  exchange.Context().SetStatus(302);
  exchange.Context().SetHeader("Location", "/admin/tag");
  ASSERT_TRUE(handler(exchange.Context(), error::Error("render: template x does not exist")));
  EXPECT_EQ(exchange.Status(), 302);
  EXPECT_EQ(exchange.Header("Location"), "/admin/tag");
  EXPECT_EQ(exchange.Body(), kInternalPage);
}

// Handle returns the result of the render, so a failed send cannot turn the response into an
// error; its only trace is the one log line, written by the sending thread.
TEST_F(ErrorHandlerTest, UnreachableMailServerIsLoggedAndThePageStillServed) {
  mailer->FailWith("smtp: dial localhost:1: Connection refused");
  error::Result<void> result;
  auto exchange = Handle(error::Error("db is down"), &result);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(exchange->Body(), kInternalPage);
  EXPECT_EQ(Logged(), std::vector<std::string>{"smtp: dial localhost:1: Connection refused"});
}

struct MissingErrorPageTest : ErrorHandlerTest {
  MissingErrorPageTest() : ErrorHandlerTest(false) {}
};

// The handler notifies first and renders second, so a missing template does not cost the
// administrator the mail. It sets the status and Cache-Control only after a successful render,
// which leaves the response as it was.
TEST_F(MissingErrorPageTest, FailsAfterQueueingTheMail) {
  http::testing::FakeExchange exchange(http::Method::Get, "/");
  exchange.SetViews(engine);
  // A body set beforehand shows that the failed render wrote nothing over it.
  exchange.Context().SetBody("earlier");
  auto result = handler(exchange.Context(), error::Error("db is down"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().Message(), "render: template error does not exist");
  // The response is left for the framework's bare 500.
  EXPECT_EQ(exchange.Status(), 200);
  EXPECT_EQ(exchange.Body(), "earlier");
  // This test calls the handler directly instead of through Handle, so it has to wait for the
  // sending thread itself before reading the mails.
  ASSERT_TRUE(notifier->WaitIdle(5s));
  ASSERT_EQ(mailer->Mails().size(), 1u);
  EXPECT_EQ(mailer->Mails()[0].text, "Код: 500\r\nТекст: db is down");
}

}  // namespace
}  // namespace server
