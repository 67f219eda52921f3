// Socket counts against sockets this test opens itself.
#include "lib/http/metrics/tcp_sockets.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace http::metrics {
namespace {

// Closes the descriptors it was given.
struct Opened {
  std::vector<int> fds;
  ~Opened() {
    for (int fd : fds) ::close(fd);
  }
};

// A listener on loopback and `pairs` connections to it, both ends kept: 1 + 2 * pairs sockets.
bool OpenPairs(int pairs, Opened& opened) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return false;
  opened.fds.push_back(listener);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, pairs) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return false;
  }
  for (int i = 0; i < pairs; ++i) {
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client < 0) return false;
    opened.fds.push_back(client);
    if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (server < 0) return false;
    opened.fds.push_back(server);
  }
  return true;
}

TEST(TcpSockets, ProcessCountsItsOwnTcpSocketsOnly) {
  const std::uint64_t before = CountProcessTcpSockets();
  Opened opened;
  ASSERT_TRUE(OpenPairs(100, opened));
  // Not TCP: a UDP socket, a local stream socket pair and a plain file.
  opened.fds.push_back(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  int local[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, local), 0);
  opened.fds.insert(opened.fds.end(), {local[0], local[1]});
  std::uint64_t expected = before + 201;
  // An IPv6 socket counts too, where the host has IPv6.
  const int v6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (v6 >= 0) {
    opened.fds.push_back(v6);
    ++expected;
  }
  EXPECT_EQ(CountProcessTcpSockets(), expected);
}

TEST(TcpSockets, HostCountsIncludeThisProcesssConnections) {
  Opened opened;
  ASSERT_TRUE(OpenPairs(100, opened));
  // Other processes come and go, but these 201 are counted throughout.
  const auto totals = CountHostTcpSockets();
  ASSERT_TRUE(totals.has_value());
  EXPECT_GE(*totals, 201u);
  const auto dumped = DumpHostTcpSockets();
  ASSERT_TRUE(dumped.has_value());
  EXPECT_GE(*dumped, 201u);
}

}  // namespace
}  // namespace http::metrics
