// The purge targets, and the sender against a peer that refuses at first.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/services/purge/purger.hpp"

namespace {

// Runs each URL through ParseTarget and checks either the split host and port or the refusal. The
// brackets of "[::1]" must be gone from the host, and a missing port must come back as "80".
TEST(PurgeTarget, PlainHttpHostAndPortOnly) {
  const struct {
    const char* url;
    const char* host;  // nullptr: refused
    const char* port;
  } cases[] = {
      {"http://127.0.0.1:6081", "127.0.0.1", "6081"},
      {"HTTP://cache.local/", "cache.local", "80"},
      {"http://[::1]:6081", "::1", "6081"},
      {"https://cache.local", nullptr, nullptr},
      {"http://cache.local/purge", nullptr, nullptr},
      {"http://user@cache.local", nullptr, nullptr},
      {"http://cache.local:http", nullptr, nullptr},
      {"http://cache.local:70000", nullptr, nullptr},
      {"http://:6081", nullptr, nullptr},
      {"cache.local:6081", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto target = purge::ParseTarget(c.url);
    if (c.host == nullptr) {
      ASSERT_FALSE(target.has_value()) << c.url;
      // The message has to carry the rejected text, so that whoever set it can find the bad entry.
      EXPECT_NE(target.error().Message().find(c.url), std::string::npos);
      continue;
    }
    ASSERT_TRUE(target.has_value()) << c.url;
    EXPECT_EQ(target->host, c.host);
    EXPECT_EQ(target->port, c.port);
  }
}

// A loopback peer that answers 503 to its first `refusals` requests and 200
// afterwards, keeping each request's first line.
class Peer {
 public:
  explicit Peer(int refusals) : refusals_(refusals) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    // The zeroed address leaves the port at 0, which lets the kernel pick a free one; getsockname
    // below reads back which. Tests can therefore run side by side without agreeing on a port.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 16);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    // Started last, once the socket is listening and port_ is set, because Serve runs at once on
    // the other thread.
    thread_ = std::thread([this] { Serve(); });
  }
  // Shutting the listening socket down wakes the accept that Serve is blocked in. It then fails,
  // Serve returns and the join can finish.
  ~Peer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string Port() const { return std::to_string(port_); }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  void Serve() {
    for (int served = 0;; ++served) {
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      std::string request;
      char buffer[1024];
      // A request may arrive in several pieces, so reading goes on to the blank line that ends the
      // headers, or until the sender hangs up.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      {
        // The line is stored before the answer goes out. Once the purger has seen an answer, and
        // so before it counts the round, Lines() already includes that request.
        std::lock_guard lock(mutex_);
        lines_.push_back(request.substr(0, request.find("\r\n")));
      }
      // With refusals_ at 2, connections 0 and 1 get 503 and number 2 onwards gets 200.
      const std::string answer =
          served < refusals_ ? "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n"
                             : "HTTP/1.1 200 Purged\r\nContent-Length: 0\r\n\r\n";
      ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }

  const int refusals_;
  int fd_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::thread thread_;
};

// Polls `done` every 5 ms, since the purger works on its own thread; the deadline turns a hang
// into a failed test.
template <class Done>
bool Eventually(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Three tries with pauses of 10 and 20 ms keep a full failing round short.
constexpr purge::Retry kQuick{.attempts = 3,
                              .firstPause = std::chrono::milliseconds(10),
                              .timeout = std::chrono::milliseconds(2000)};

TEST(Purger, RetriesARefusalAndStopsAtTheFirstSuccess) {
  // Declared before the purger, so the peers outlive its thread. Two refusals and one success make
  // three requests; the willing peer gets a single one.
  Peer refusing(2), willing(0);
  purge::purger purger({{"127.0.0.1", refusing.Port()}, {"127.0.0.1", willing.Port()}}, kQuick);
  purger.Start();
  purger.PurgeAll();
  ASSERT_TRUE(Eventually([&] { return purger.Rounds() == 1; }));
  EXPECT_EQ(refusing.Lines(), std::vector<std::string>(3, "PURGE / HTTP/1.1"));
  EXPECT_EQ(willing.Lines(), std::vector<std::string>{"PURGE / HTTP/1.1"});
}

TEST(Purger, GivesUpOnACacheThatIsGoneAfterItsTries) {
  // Far more refusals than both rounds can use up, so no try succeeds.
  Peer refusing(100);
  purge::purger purger({{"127.0.0.1", refusing.Port()}}, kQuick);
  purger.Start();
  purger.PurgeAll();
  ASSERT_TRUE(Eventually([&] { return purger.Rounds() == 1; }));
  EXPECT_EQ(refusing.Lines().size(), 3u);
  // The next change is purged again, from the first try.
  purger.PurgeAll();
  ASSERT_TRUE(Eventually([&] { return purger.Rounds() == 2; }));
  // Three tries from each of the two rounds.
  EXPECT_EQ(refusing.Lines().size(), 6u);
  purger.Stop();
}

}  // namespace
