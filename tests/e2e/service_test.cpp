// The real binary as a service manager sees it: readiness, watchdog and stopping
// through its notification socket, the orderly stop on SIGTERM with a slow page
// in flight, a second signal that ends it at once, the access log that
// follows a rotation on SIGHUP, and the health checks against the real database.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/app_process.hpp"
#include "tests/support/blog_seed.hpp"
#include "tests/support/database.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/tcp_proxy.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::HttpClient;
using testsupport::WaitRefused;

// A notification socket of the test's own, as systemd gives one to a Type=notify service.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& dir) : path_(dir + "/notify") {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path_.copy(address.sun_path, sizeof address.sun_path - 1);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  ~NotifySocket() { ::close(fd_); }
  const std::string& Path() const { return path_; }

  // Reads messages until one equals `wanted`; false when none came in time.
  bool WaitFor(const std::string& wanted, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[512];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n > 0) {
        const std::string message(buffer, static_cast<std::size_t>(n));
        seen.push_back(message);
        if (message == wanted) return true;
      }
    }
  }

  std::vector<std::string> seen;

 private:
  std::string path_;
  int fd_ = -1;
};

// Sets a variable of the environment the next app process inherits, for one scope.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() { ::unsetenv(name_); }

 private:
  const char* name_;
};

std::vector<std::string> Lines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Polls until a line of `path` holds `part`; that line, or nothing after 10 s.
std::string WaitForLine(const fs::path& path, const std::string& part) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  do {
    for (const std::string& line : Lines(path)) {
      if (line.find(part) != std::string::npos) return line;
    }
    ::poll(nullptr, 0, 10);
  } while (std::chrono::steady_clock::now() < deadline);
  return {};
}

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::DatabaseAvailable()) GTEST_SKIP() << "no test database";
    db_ = std::make_unique<testsupport::TestDatabase>("service");
    db_->Exec(testsupport::kOneArticle);
    dir_ = testsupport::MakeTempDir("blog-service");
    proxy_ = std::make_unique<testsupport::TcpProxy>(db_->Host(), std::stoi(db_->Port()));
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // The server with its database behind the proxy.
  std::unique_ptr<testsupport::RunningApp> Start(testsupport::Settings extra = {}) {
    testsupport::Settings settings = testsupport::DatabaseSettings(*db_);
    settings["DB_PORT"] = std::to_string(proxy_->Port());
    settings.merge(extra);
    return std::make_unique<testsupport::RunningApp>(std::move(settings));
  }

  // Sends a request for a page that is not cached yet and waits until the
  // server's query for it is held by the frozen proxy.
  HttpClient SlowColdPage(int port) {
    proxy_->Freeze();
    HttpClient client(port);
    EXPECT_TRUE(client.Send(testsupport::BuildRequest("GET", "/article/first")));
    EXPECT_TRUE(proxy_->WaitHolding());
    return client;
  }

  std::unique_ptr<testsupport::TestDatabase> db_;
  std::unique_ptr<testsupport::TcpProxy> proxy_;
  std::string dir_;
};

TEST_F(ServiceTest, TheNotificationSocketHearsReadyWatchdogAndStopping) {
  NotifySocket notify(dir_);
  std::unique_ptr<testsupport::RunningApp> app;
  {
    ScopedEnvironment socket("NOTIFY_SOCKET", notify.Path());
    ScopedEnvironment watchdog("WATCHDOG_USEC", "200000");
    app = Start();
  }
  EXPECT_TRUE(notify.WaitFor("READY=1"));
  EXPECT_TRUE(notify.WaitFor("WATCHDOG=1"));
  EXPECT_TRUE(notify.WaitFor("WATCHDOG=1"));
  ::kill(app->Process().Pid(), SIGTERM);
  EXPECT_TRUE(notify.WaitFor("STOPPING=1"));
  EXPECT_EQ(app->Process().WaitExit(15s), 0) << app->Process().Stderr();
  EXPECT_EQ(notify.seen.front(), "READY=1");
}

// SIGTERM while a page waits on a slow database: the page still comes, with
// its connection's end announced, new connections are refused meanwhile, and
// the process exits 0 well within its 10 s.
TEST_F(ServiceTest, ASlowColdPageInFlightCompletesAndTheProcessExitsZero) {
  auto app = Start();
  HttpClient inFlight = SlowColdPage(app->Port());
  const auto signalled = std::chrono::steady_clock::now();
  ::kill(app->Process().Pid(), SIGTERM);
  EXPECT_TRUE(WaitRefused(app->Port()));
  proxy_->Thaw();
  auto page = inFlight.Read();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("Первая статья"), std::string::npos);
  EXPECT_EQ(page->Header("Connection"), "close");
  inFlight.Close();
  EXPECT_EQ(app->Process().WaitExit(15s), 0) << app->Process().Stderr();
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 10s);
  EXPECT_EQ(app->Process().Stderr(), "");
}

TEST_F(ServiceTest, ASecondSignalEndsTheProcessAtOnce) {
  auto app = Start();
  HttpClient inFlight = SlowColdPage(app->Port());
  ::kill(app->Process().Pid(), SIGTERM);
  ASSERT_TRUE(WaitRefused(app->Port()));
  ::kill(app->Process().Pid(), SIGINT);
  // Ended by the signal itself, without waiting for the page.
  EXPECT_EQ(app->Process().WaitExit(5s), 128 + SIGINT);
  proxy_->Thaw();
}

TEST_F(ServiceTest, TheAccessLogFollowsARotationOnHangUp) {
  const fs::path log = fs::path(dir_) / "access.log";
  auto app = Start({{"ACCESS_LOG", log.string()}});
  ASSERT_TRUE(testsupport::Fetch(app->Port(), "GET", "/livez"));
  ASSERT_NE(WaitForLine(log, "\"url.path\":\"/livez\""), "");
  fs::rename(log, fs::path(dir_) / "access.log.1");
  ::kill(app->Process().Pid(), SIGHUP);
  // The file is opened again before the next write; until then lines go on
  // into the moved one.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(log) && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(testsupport::Fetch(app->Port(), "GET", "/livez?again"));
    ::poll(nullptr, 0, 10);
  }
  ASSERT_TRUE(testsupport::Fetch(app->Port(), "GET", "/livez?after"));
  EXPECT_NE(WaitForLine(log, "\"url.query\":\"after\""), "");
  const std::vector<std::string> moved = Lines(fs::path(dir_) / "access.log.1");
  ASSERT_FALSE(moved.empty());
  EXPECT_NE(moved.front().find("\"url.query\":\"\""), std::string::npos) << moved.front();
  ::kill(app->Process().Pid(), SIGTERM);
  EXPECT_EQ(app->Process().WaitExit(15s), 0);
}

// /readyz asks the real database: ready while it answers, 503 once every
// connection to it is cut (an answer is kept for a second, so it is polled),
// while /livez goes on answering.
TEST_F(ServiceTest, ReadinessFollowsTheDatabase) {
  auto app = Start();
  auto ready = testsupport::Fetch(app->Port(), "GET", "/readyz");
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->status, 200);
  EXPECT_EQ(ready->body, "ready\n");
  EXPECT_EQ(ready->Header("Cache-Control"), "no-store");

  proxy_->Cut();
  std::optional<testsupport::HttpResponse> down;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  do {
    down = testsupport::Fetch(app->Port(), "GET", "/readyz");
    if (down && down->status == 503) break;
    ::poll(nullptr, 0, 10);
  } while (std::chrono::steady_clock::now() < deadline);
  ASSERT_TRUE(down);
  EXPECT_EQ(down->status, 503);
  EXPECT_EQ(down->body, "database unreachable\n");
  auto live = testsupport::Fetch(app->Port(), "GET", "/livez");
  ASSERT_TRUE(live);
  EXPECT_EQ(live->status, 200);
  EXPECT_EQ(live->body, "ok\n");
}

}  // namespace
