/*
 * An acceptor thread takes each client, opens a matching connection to the target and hands the
 * pair to a forwarding thread of its own. The test steers these threads through atomic flags,
 * which the loops look at between short polls, so a change takes effect within about one poll
 * round. Bytes held back by a freeze are left unread in the socket.
 */
#include "tests/support/tcp_proxy.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <stdexcept>

namespace testsupport {
namespace {

// How often the loops look at the stop, freeze and cut flags.
constexpr int kPollMillis = 20;

// Returns a connected descriptor that the caller must close, or -1. Only the first IPv4 address
// found is tried.
int ConnectTo(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
    ::close(fd);
    fd = -1;
  }
  freeaddrinfo(found);
  return fd;
}

// Moves what is readable on `from` to `to`; false when either side is done.
bool Pump(int from, int to) {
  std::array<char, 16384> buffer;
  ssize_t n = ::read(from, buffer.data(), buffer.size());
  if (n <= 0) return false;
  // send may take only part of the chunk, so it is repeated until all `n` bytes are handed over;
  // otherwise the stream would lose data.
  for (ssize_t sent = 0; sent < n;) {
    ssize_t w = ::send(to, buffer.data() + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
    if (w <= 0) return false;
    sent += w;
  }
  return true;
}

}  // namespace

TcpProxy::TcpProxy(std::string targetHost, int targetPort)
    : targetHost_(std::move(targetHost)), targetPort_(targetPort) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listenFd_, 64) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("tcp proxy: cannot listen");
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
}

TcpProxy::~TcpProxy() {
  stop_ = true;
  // The acceptor goes first: once it has ended, nothing can add to `threads_` while they are
  // joined.
  acceptor_.join();
  std::lock_guard lock(mutex_);
  for (auto& t : threads_) t.join();
  ::close(listenFd_);
}

void TcpProxy::Accept() {
  while (!stop_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, kPollMillis) <= 0) continue;
    int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // After a cut the client is still accepted but closed at once, just as when the target cannot
    // be reached.
    int server = cut_ ? -1 : ConnectTo(targetHost_, targetPort_);
    if (server < 0) {
      ::close(client);
      continue;
    }
    std::lock_guard lock(mutex_);
    threads_.emplace_back([this, client, server] { Forward(client, server); });
  }
}

bool TcpProxy::WaitHolding(std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!holding_) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ::poll(nullptr, 0, kPollMillis);
  }
  return true;
}

void TcpProxy::Forward(int client, int server) {
  while (!stop_ && !cut_) {
    if (frozen_) {
      pollfd waiting{client, POLLIN, 0};
      // Looks without reading, so the bytes stay queued for after the thaw. A client that hangs up
      // also makes the poll return, and so sets the flag.
      if (::poll(&waiting, 1, 0) > 0) holding_ = true;
      ::poll(nullptr, 0, kPollMillis);
      continue;
    }
    std::array<pollfd, 2> p{{{client, POLLIN, 0}, {server, POLLIN, 0}}};
    if (::poll(p.data(), p.size(), kPollMillis) <= 0) continue;
    // A freeze that began during the poll holds the bytes back.
    if (frozen_) continue;
    // When one side ends, both are closed; a half-closed connection is not kept.
    if (p[0].revents != 0 && !Pump(client, server)) break;
    if (p[1].revents != 0 && !Pump(server, client)) break;
  }
  ::close(client);
  ::close(server);
}

}  // namespace testsupport
