// The error page and the failure mails of the real binary, with a real database and mail server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "tests/support/app_process.hpp"
#include "tests/support/database.hpp"
#include "tests/support/smtp_peer.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Response {
  int status = 0;
  std::string head;
  std::string body;
  bool closed = false;  // the server closed the connection by itself
};

// Sends `request` as it stands and reads until the server closes (or 10 s pass).
Response Exchange(int port, const std::string& request) {
  Response response;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    ADD_FAILURE() << "cannot connect to the app";
    return response;
  }
  // The server may answer and close before it has read everything (a body too large).
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string raw;
  const auto deadline = Clock::now() + 10s;
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[8192];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      response.closed = n == 0 || errno == ECONNRESET;
      break;
    }
    raw.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const auto split = raw.find("\r\n\r\n");
  response.head = raw.substr(0, split);
  if (split != std::string::npos) response.body = raw.substr(split + 4);
  if (raw.starts_with("HTTP/1.1 ")) response.status = std::atoi(raw.c_str() + 9);
  return response;
}

std::string Get(std::string_view path) {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: blog.test\r\nConnection: close\r\n\r\n";
}

bool IsNotFoundPage(const Response& r) {
  return r.body.find("Страница не найдена") != std::string::npos &&
         r.body.find(">404<") != std::string::npos;
}
bool IsInternalErrorPage(const Response& r) {
  return r.body.find("Внутренняя ошибка сервера, идем исправлять...") != std::string::npos &&
         r.body.find(">500<") != std::string::npos;
}

class ErrorPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::DatabaseAvailable()) GTEST_SKIP() << "no test database";
    db_ = std::make_unique<testsupport::TestDatabase>("error_page");
    peer_ = std::make_unique<testsupport::SmtpPeer>(
        testsupport::SmtpPeerOptions().Login("blog@example.test", "mail-pass").LoginWithoutTls());
  }

  std::map<std::string, std::string> Settings(int smtpPort) const {
    testsupport::Settings settings = testsupport::DatabaseSettings(*db_);
    settings.insert({{"SMTP_HOST", "localhost"},
                     {"SMTP_PORT", std::to_string(smtpPort)},
                     {"SMTP_USER", "blog@example.test"},
                     {"SMTP_PASSWORD", "mail-pass"},
                     {"ADMIN_EMAIL", "admin@example.test"}});
    return settings;
  }

  std::unique_ptr<testsupport::TestDatabase> db_;
  std::unique_ptr<testsupport::SmtpPeer> peer_;
};

TEST_F(ErrorPageTest, PagesForEachFailureAndMailsForInternalOnes) {
  testsupport::RunningApp app(Settings(peer_->Port()));

  const Response notFound = Exchange(app.Port(), Get("/no/such/page"));
  EXPECT_EQ(notFound.status, 404);
  EXPECT_NE(notFound.head.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
  EXPECT_TRUE(IsNotFoundPage(notFound)) << notFound.body;

  const Response missingArticle = Exchange(app.Port(), Get("/article/no-such-article"));
  EXPECT_EQ(missingArticle.status, 404);
  EXPECT_TRUE(IsNotFoundPage(missingArticle)) << missingArticle.body;

  const Response wrongMethod = Exchange(
      app.Port(),
      "POST / HTTP/1.1\r\nHost: blog.test\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(wrongMethod.status, 405);
  EXPECT_TRUE(IsInternalErrorPage(wrongMethod)) << wrongMethod.body;

  // A body over the limit: the page (with 500 on it), a mail with the real code, and the
  // connection closed although the client did not ask for it.
  const Response tooLarge =
      Exchange(app.Port(), "POST / HTTP/1.1\r\nHost: blog.test\r\nContent-Length: 5242880\r\n\r\n");
  EXPECT_EQ(tooLarge.status, 413);
  EXPECT_TRUE(IsInternalErrorPage(tooLarge)) << tooLarge.body;
  EXPECT_TRUE(tooLarge.closed);

  // Mails go out in order, so the first one stored shows that the three pages
  // before sent none.
  auto first = peer_->WaitMail(0);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->to, std::vector<std::string>{"admin@example.test"});
  EXPECT_EQ(first->login, "blog@example.test");
  EXPECT_NE(first->content.find("Subject: Ошибка на сайте "), std::string::npos);
  EXPECT_TRUE(first->content.ends_with("\r\n\r\nКод: 413\r\nТекст: Request Entity Too Large\r\n"))
      << first->content;

  // A storage failure while building the main page (once the search index has
  // read the table it is about to lose).
  ASSERT_TRUE(app.WaitSearchIndex());
  db_->Exec("RENAME TABLE article TO article_gone");
  const Response storage = Exchange(app.Port(), Get("/"));
  EXPECT_EQ(storage.status, 500);
  EXPECT_TRUE(IsInternalErrorPage(storage)) << storage.body;
  auto second = peer_->WaitMail(1);
  ASSERT_TRUE(second.has_value());
  const auto body = second->content.find("\r\n\r\nКод: 500\r\nТекст: ");
  ASSERT_NE(body, std::string::npos) << second->content;
  EXPECT_NE(second->content.find("article", body), std::string::npos) << second->content;
  EXPECT_EQ(peer_->MailCount(), 2u);
  EXPECT_EQ(app.Process().Stderr(), "");
}

TEST_F(ErrorPageTest, UnreachableMailServerLeavesOneLogLine) {
  testsupport::RunningApp app(Settings(testsupport::FreePort()));
  // A request the server cannot read: answered with the error page, then mailed.
  const Response bad =
      Exchange(app.Port(), "GET / HTTP/1.1\r\nHost: blog.test\r\nno colon here\r\n\r\n");
  EXPECT_EQ(bad.status, 400);
  EXPECT_TRUE(IsInternalErrorPage(bad)) << bad.body;

  const std::regex logLine(
      R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} smtp: dial localhost:\d+: [^\n]+\n)");
  const auto deadline = Clock::now() + 10s;
  std::string err;
  // The mail is sent in the background; poll its log line.
  while (!std::regex_match(err = app.Process().Stderr(), logLine) && Clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(std::regex_match(err, logLine)) << err;
}

TEST_F(ErrorPageTest, MissingErrorTemplateGivesABare500) {
  const std::string root = testsupport::MakeTempDir("blog-no-error-page");
  testsupport::CopyRuntimeTree(root);
  std::filesystem::remove(root + "/internal/templates/error.html");
  testsupport::RunningApp app(Settings(peer_->Port()), root);

  const Response response = Exchange(app.Port(), Get("/no/such/page"));
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, "Internal Server Error");

  // An internal failure is still mailed before the render fails.
  const Response bad =
      Exchange(app.Port(), "GET / HTTP/1.1\r\nHost: blog.test\r\nno colon here\r\n\r\n");
  EXPECT_EQ(bad.status, 500);
  auto mail = peer_->WaitMail(0);
  ASSERT_TRUE(mail.has_value());
  EXPECT_TRUE(mail->content.ends_with("\r\n\r\nКод: 400\r\nТекст: Bad Request\r\n"))
      << mail->content;
  std::filesystem::remove_all(root);
}

}  // namespace
