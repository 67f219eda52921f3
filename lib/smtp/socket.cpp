/*
 * Implements a movable owner of a non-blocking TCP socket whose operations wait with poll. Connect
 * tries the resolved addresses in turn and returns the first that works; sending and receiving try
 * the system call first and poll only when it would block. Deadlines are absolute times, so
 * retries after a signal or a partial write share one time budget.
 */
#include "lib/smtp/socket.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace smtp {
namespace {

std::string SystemError(int code) { return std::strerror(code); }

// A deadline in the past gives 0, which makes poll check once without sleeping; a negative value
// would make it wait forever. The upper limit keeps the result within int.
int RemainingMillis(Deadline deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

struct AddrInfoFree {
  void operator()(addrinfo* p) const noexcept { freeaddrinfo(p); }
};

// Waits until `fd` is ready for `events`; false on time-out.
error::Result<bool> PollFor(int fd, short events, Deadline deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, RemainingMillis(deadline));
    if (n > 0) return true;
    if (n == 0) {
      // The remaining time is rounded down to whole milliseconds and capped, so poll can return a
      // little early; only the clock decides.
      if (Clock::now() >= deadline) return false;
      continue;
    }
    if (errno != EINTR) return error::Fail("smtp: poll: " + SystemError(errno));
  }
}

}  // namespace

error::Result<Socket> Socket::Connect(const std::string& host, const std::string& port,
                                      std::chrono::milliseconds timeout) {
  const std::string address = host + ":" + port;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    return error::Fail("smtp: dial " + address + ": " + ::gai_strerror(rc));
  }
  std::unique_ptr<addrinfo, AddrInfoFree> list(found);
  // One deadline covers the whole list, so a time-out on one address ends the attempt instead of
  // moving on.
  const Deadline deadline = Clock::now() + timeout;

  std::string lastError = "no address";
  for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
    const int fd =
        ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      lastError = SystemError(errno);
      continue;
    }
    // Takes ownership at once, so each `continue` or error return below closes the descriptor.
    Socket sock(fd);
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) return sock;
    if (errno != EINPROGRESS) {
      lastError = SystemError(errno);
      continue;
    }
    auto ready = PollFor(fd, POLLOUT, deadline);
    if (!ready) return error::Fail(ready.error());
    if (!*ready) return error::Fail("smtp: dial " + address + ": connection timed out");
    int soError = 0;
    socklen_t len = sizeof soError;
    // Writable means only that the attempt has finished; SO_ERROR tells whether it succeeded.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
    if (soError == 0) return sock;
    lastError = SystemError(soError);
  }
  return error::Fail("smtp: dial " + address + ": " + lastError);
}

// Leaves -1 behind, so the moved-from destructor closes nothing.
Socket::Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

error::Result<void> Socket::Wait(short events, Deadline deadline, std::string_view what) const {
  auto ready = PollFor(fd_, events, deadline);
  if (!ready) return error::Fail(ready.error());
  if (!*ready) return error::Fail("smtp: " + std::string(what) + " timed out");
  return {};
}

error::Result<void> Socket::SendAll(std::string_view bytes, Deadline deadline) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE
    // that would end the process.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return error::Fail("smtp: write: " + SystemError(errno));
    }
    if (auto w = Wait(POLLOUT, deadline, "write"); !w) return w;
  }
  return {};
}

error::Result<std::size_t> Socket::ReceiveSome(char* buffer, std::size_t size, Deadline deadline) {
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer, size, 0);
    // Zero means that the peer closed its side; the caller has to treat it as the end of input.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return error::Fail("smtp: read: " + SystemError(errno));
    }
    if (auto w = Wait(POLLIN, deadline, "waiting for the server's reply"); !w) {
      return error::Fail(w.error());
    }
  }
}

bool Socket::HasPendingInput() const {
  char byte;
  // MSG_PEEK leaves the byte queued for the next read. End of stream and errors both count as no
  // input.
  const ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n > 0;
}

}  // namespace smtp
