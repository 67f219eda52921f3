// The real binary's request chain: static files, CORS, the admin area's guard,
// unreadable requests and what happens when the templates are missing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "tests/support/app_process.hpp"
#include "tests/support/database_fixture.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/smtp_peer.hpp"

namespace {

using testsupport::BuildRequest;
using testsupport::Fetch;
using testsupport::HttpClient;
using testsupport::HttpResponse;

// "admin:s3cret:x" in Base64: a password may contain ":".
constexpr char kAuth[] = "Basic YWRtaW46czNjcmV0Ong=";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

constexpr char kFrameDatabase[] = "frame";

// The app only needs a database to start; no test reads or changes its rows.
class FrameTest : public testsupport::DatabaseSuite<kFrameDatabase> {
 protected:
  std::map<std::string, std::string> Settings(bool admin = true) {
    std::map<std::string, std::string> s = AppSettings();
    if (admin) {
      s["ADMIN_USER"] = "admin";
      s["ADMIN_PASSWORD"] = "s3cret:x";
    }
    return s;
  }
};

TEST_F(FrameTest, StaticFilesComeFirstAndCarryNoCorsHeaders) {
  testsupport::RunningApp app(Settings());
  auto css = Fetch(app.Port(), "GET", "/css/style.css");
  ASSERT_TRUE(css);
  EXPECT_EQ(css->status, 200);
  EXPECT_EQ(css->Header("Content-Type").rfind("text/css", 0), 0u) << css->Header("Content-Type");
  EXPECT_TRUE(css->HasHeader("Last-Modified"));
  EXPECT_FALSE(css->HasHeader("Access-Control-Allow-Origin"));
  // It has compressed forms, so it varies with Accept-Encoding, never with Origin.
  EXPECT_EQ(css->Header("Vary"), "Accept-Encoding");

  auto again = Fetch(app.Port(), "GET", "/css/style.css",
                     {{"If-Modified-Since", css->Header("Last-Modified")}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 304);
  EXPECT_EQ(again->body, "");

  for (const char* path :
       {"/css/%2e%2e/%2e%2e/config/.env", "/../../config/.env", "/css/..%2f..%2fCMakeLists.txt"}) {
    auto escaped = Fetch(app.Port(), "GET", path);
    ASSERT_TRUE(escaped) << path;
    EXPECT_NE(escaped->status, 200) << path;
    EXPECT_FALSE(Contains(escaped->body, "DB_PASSWORD")) << path;
  }
  auto nul = Fetch(app.Port(), "GET", "/css/%00style.css");
  ASSERT_TRUE(nul);
  EXPECT_EQ(nul->status, 400);
  EXPECT_EQ(nul->body, "Are you a hacker?");
}

// A link in the web root to the settings file, and a dotfile there, are not
// served: both are the not-found page.
TEST_F(FrameTest, DotfilesAndLinksOutOfTheWebRootAreNotFound) {
  const std::string root = testsupport::MakeTempDir("blog-frame");
  testsupport::CopyRuntimeTree(root);
  std::filesystem::create_directories(root + "/config");
  std::ofstream(root + "/config/.env") << "DB_PASSWORD=leaked\n";
  std::ofstream(root + "/web/.env") << "DB_PASSWORD=leaked\n";
  std::filesystem::create_symlink("../config/.env", root + "/web/settings.txt");
  std::filesystem::create_symlink("css/style.css", root + "/web/style.css");
  testsupport::RunningApp app(Settings(), root);
  for (const char* path : {"/settings.txt", "/.env", "/%2eenv"}) {
    auto r = Fetch(app.Port(), "GET", path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 404) << path;
    EXPECT_TRUE(Contains(r->body, "Страница не найдена")) << path;
    EXPECT_FALSE(Contains(r->body, "leaked")) << path;
  }
  auto linked = Fetch(app.Port(), "GET", "/style.css");
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->status, 200);
  EXPECT_EQ(linked->Header("Content-Type").rfind("text/css", 0), 0u);
  std::filesystem::remove_all(root);
}

// Every answer says that its type is the one it names; HTML pages also keep
// their address out of other sites' Referer; reader answers keep their CORS
// headers and get none of the admin area's.
TEST_F(FrameTest, EveryAnswerCarriesTheSitesHeaders) {
  testsupport::RunningApp app(Settings());
  struct Case {
    const char* name;
    std::string request;
    bool html;
    bool cors;
  };
  const Case cases[] = {
      {"a reader page", BuildRequest("GET", "/"), true, true},
      {"the not-found page", BuildRequest("GET", "/no/such/page"), true, true},
      {"a static file", BuildRequest("GET", "/css/style.css"), false, false},
      {"the feed", BuildRequest("GET", "/feed.xml"), false, true},
      {"an invalid method", BuildRequest("BREW", "/"), false, false},
      {"a head too large", "GET / HTTP/1.1\r\nHost: x\r\nX: " + std::string(5000, 'a') + "\r\n\r\n",
       true, false},
  };
  for (const Case& c : cases) {
    HttpClient client(app.Port());
    auto r = client.RoundTrip(c.request);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->Header("X-Content-Type-Options"), "nosniff") << c.name;
    EXPECT_EQ(r->Header("Referrer-Policy"), c.html ? "strict-origin-when-cross-origin" : "")
        << c.name;
    EXPECT_EQ(r->Header("Access-Control-Allow-Origin"), c.cors ? "*" : "") << c.name;
    EXPECT_FALSE(r->HasHeader("X-Frame-Options")) << c.name;
  }
}

TEST_F(FrameTest, CorsPreflightAndInvalidMethods) {
  testsupport::RunningApp app(Settings());
  auto options =
      Fetch(app.Port(), "OPTIONS", "/tag/go", {{"Access-Control-Request-Headers", "X-Thing"}});
  ASSERT_TRUE(options);
  EXPECT_EQ(options->status, 204);
  EXPECT_EQ(options->Header("Access-Control-Allow-Methods"), "GET,POST,HEAD,PUT,DELETE,PATCH");
  EXPECT_EQ(options->Header("Access-Control-Allow-Headers"), "X-Thing");
  EXPECT_EQ(options->Header("Vary"),
            "Origin, Access-Control-Request-Method, Access-Control-Request-Headers");

  for (const char* method : {"PROPFIND", "get"}) {
    auto r = Fetch(app.Port(), method, "/");
    ASSERT_TRUE(r) << method;
    EXPECT_EQ(r->status, 400) << method;
    EXPECT_EQ(r->body, "Invalid http method") << method;
    EXPECT_FALSE(r->HasHeader("Access-Control-Allow-Origin")) << method;
  }
}

TEST_F(FrameTest, AdminAreaIsGuarded) {
  testsupport::RunningApp app(Settings());
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
  } refused[] = {
      {"no header", {}},
      {"wrong password", {{"Authorization", "Basic YWRtaW46d3Jvbmc="}}},
      {"not base64", {{"Authorization", "Basic !!!"}}},
      {"other scheme", {{"Authorization", "Bearer YWRtaW46czNjcmV0Ong="}}},
  };
  for (const auto& c : refused) {
    for (const char* path : {"/admin", "/admin/metrics", "/administrator"}) {
      auto r = Fetch(app.Port(), "GET", path, c.headers);
      ASSERT_TRUE(r) << c.name << " " << path;
      EXPECT_EQ(r->status, 401) << c.name << " " << path;
      EXPECT_EQ(r->Header("WWW-Authenticate"), "basic realm=Restricted") << c.name;
      EXPECT_EQ(r->body, "Unauthorized") << c.name;
      EXPECT_FALSE(r->HasHeader("Access-Control-Allow-Origin")) << c.name;
    }
  }

  auto metrics =
      Fetch(app.Port(), "GET", "/admin/metrics",
            {{"Authorization", "bAsIc YWRtaW46czNjcmV0Ong="}, {"Accept", "application/json"}});
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->status, 200);
  EXPECT_EQ(metrics->Header("Content-Type"), "application/json");
  EXPECT_TRUE(std::regex_search(
      metrics->body,
      std::regex(
          R"(^\{"pid":\{"cpu":.*,"ram":.*,"conns":.*\},"os":\{"cpu":.*,"ram":.*,"total_ram":.*,"load_avg":.*,"conns":.*\}\}$)")))
      << metrics->body;
  EXPECT_EQ(metrics->Header("X-Frame-Options"), "DENY");

  auto page = Fetch(app.Port(), "GET", "/admin/metrics", {{"Authorization", kAuth}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->Header("Content-Type"), "text/html; charset=utf-8");

  auto unknown = Fetch(app.Port(), "GET", "/administrator", {{"Authorization", kAuth}});
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(Contains(unknown->body, "Страница не найдена"));

  // A cross-site form post with the browser's cached credentials is refused.
  auto forged = Fetch(app.Port(), "POST", "/admin/tag/add",
                      {{"Authorization", kAuth},
                       {"Origin", "http://evil.example"},
                       {"Sec-Fetch-Site", "cross-site"},
                       {"Content-Type", "application/x-www-form-urlencoded"}},
                      std::string_view("tag=x&url=x"));
  ASSERT_TRUE(forged);
  EXPECT_EQ(forged->status, 403);
}

// Ten wrong passwords from one address lock it out for the rest of the
// quarter hour, the right password included; other addresses log in.
TEST_F(FrameTest, PasswordGuessesAreThrottledPerAddress) {
  testsupport::RunningApp app(Settings());
  const std::vector<std::pair<std::string, std::string>> wrong = {
      {"Authorization", "Basic YWRtaW46Z3Vlc3M="}};  // admin:guess
  for (int i = 0; i < 10; ++i) {
    auto r = Fetch(app.Port(), "GET", "/admin", wrong);
    ASSERT_TRUE(r) << i;
    ASSERT_EQ(r->status, 401) << i;
  }
  auto locked = Fetch(app.Port(), "GET", "/admin", {{"Authorization", kAuth}});
  ASSERT_TRUE(locked);
  EXPECT_EQ(locked->status, 429);
  EXPECT_EQ(locked->body, "Too Many Requests");
  const int retryAfter = std::stoi(locked->Header("Retry-After"));
  EXPECT_GT(retryAfter, 800);
  EXPECT_LE(retryAfter, 900);

  HttpClient other(app.Port(), "127.0.0.1", "127.0.0.2");
  auto admitted = other.RoundTrip(BuildRequest(
      "GET", "/admin/metrics", {{"Authorization", kAuth}, {"Accept", "application/json"}}));
  ASSERT_TRUE(admitted);
  EXPECT_EQ(admitted->status, 200);

  const std::string log = app.Process().Stderr();
  EXPECT_TRUE(std::regex_search(
      log, std::regex(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} basic auth: 10 failed logins )"
                      R"(from 127\.0\.0\.1 within 15 minutes[^\n]*\n$)")))
      << log;
  EXPECT_FALSE(Contains(log, "guess"));
}

TEST_F(FrameTest, NoAdminAreaWithoutBothSettings) {
  testsupport::RunningApp app(Settings(/*admin=*/false));
  auto r = Fetch(app.Port(), "GET", "/admin");
  ASSERT_TRUE(r);
  EXPECT_NE(r->status, 401);
  EXPECT_TRUE(Contains(r->body, "Страница не найдена"));
}

// A request that cannot succeed, whatever its body, is answered as soon as its
// head is in; the client here never sends the body it announces.
TEST_F(FrameTest, RequestsAreAnsweredOnTheirHeadBeforeTheBody) {
  testsupport::RunningApp app(Settings());
  const std::string large = "Content-Length: 4000000\r\n\r\n";
  struct Case {
    const char* name;
    std::string head;
    int status;
  };
  const Case cases[] = {
      {"a post to a page", "POST / HTTP/1.1\r\nHost: x\r\n" + large, 405},
      {"an upload without credentials",
       "POST /admin/tag/add HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n" + large, 401},
      {"a cross-site upload",
       "POST /admin/tag/add HTTP/1.1\r\nHost: x\r\nAuthorization: " + std::string(kAuth) +
           "\r\nSec-Fetch-Site: cross-site\r\nExpect: 100-continue\r\n" + large,
       403},
  };
  for (const Case& c : cases) {
    HttpClient client(app.Port());
    ASSERT_TRUE(client.Send(c.head)) << c.name;
    auto r = client.Read();
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name;
    EXPECT_EQ(r->Header("Connection"), "close") << c.name;
    EXPECT_TRUE(client.WaitClosed()) << c.name;
  }
}

// With mail off an internal failure still leaves a trace: one log line with
// its code and message; a missing page leaves none.
TEST_F(FrameTest, WithMailOffAFailureLeavesOneLogLine) {
  testsupport::RunningApp app(Settings());
  ASSERT_EQ(Fetch(app.Port(), "GET", "/no/such/page")->status, 404);
  HttpClient client(app.Port());
  ASSERT_TRUE(client.Send("GARBAGE\r\n\r\n"));
  ASSERT_TRUE(client.Read());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (app.Process().Stderr().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_TRUE(std::regex_match(
      app.Process().Stderr(),
      std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} failure 400: Bad Request\n)")))
      << app.Process().Stderr();
}

// Unreadable requests reach the error page (and the mail) and end the connection.
TEST_F(FrameTest, UnreadableRequestsAreAnsweredAndClosed) {
  testsupport::SmtpPeer peer(
      testsupport::SmtpPeerOptions().Login("blog@example.com", "pw").LoginWithoutTls());
  auto settings = Settings();
  settings.insert({{"SMTP_HOST", "127.0.0.1"},
                   {"SMTP_PORT", std::to_string(peer.Port())},
                   {"SMTP_USER", "blog@example.com"},
                   {"SMTP_PASSWORD", "pw"},
                   {"ADMIN_EMAIL", "admin@example.com"},
                   {"HTTP_READ_TIMEOUT", "1"}});
  testsupport::RunningApp app(settings);

  struct Case {
    const char* name;
    std::string request;
    std::string code;
  } cases[] = {
      {"huge header", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(5000, 'a') + "\r\n\r\n",
       "431"},
      {"huge body", "POST /admin/tag/add HTTP/1.1\r\nHost: x\r\nContent-Length: 5242880\r\n\r\n",
       "413"},
      {"garbage", "GARBAGE\r\n\r\n", "400"},
      {"head that stops coming", "GET / HTTP/1.1\r\nHost: x\r\n", "408"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    HttpClient client(app.Port());
    ASSERT_TRUE(client.Send(c.request)) << c.name;
    auto r = client.Read();
    ASSERT_TRUE(r) << c.name;
    EXPECT_TRUE(Contains(r->body, "Внутренняя ошибка")) << c.name;
    EXPECT_TRUE(client.WaitClosed()) << c.name;
    auto mail = peer.WaitMail(i);
    ASSERT_TRUE(mail) << c.name;
    EXPECT_TRUE(Contains(mail->content, "Код: " + c.code + "\r\n"))
        << c.name << ": " << mail->content;
  }
  EXPECT_TRUE(app.Process().Running());
}

// Without templates the server still starts (after one "views: " line) and
// every page, the error page included, fails with the plain 500 answer.
TEST_F(FrameTest, MissingTemplatesStillStart) {
  std::string root = testsupport::MakeTempDir("blog-frame");
  testsupport::CopyRuntimeTree(root);
  std::filesystem::remove_all(root + "/internal/templates");
  testsupport::RunningApp app(Settings(), root);
  auto r = Fetch(app.Port(), "GET", "/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, "Internal Server Error");
  EXPECT_EQ(r->Header("Content-Type"), "text/plain; charset=utf-8");
  std::string out = app.Process().Stdout();
  EXPECT_EQ(out.rfind("views: ", 0), 0u) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  std::filesystem::remove_all(root);
}

}  // namespace
