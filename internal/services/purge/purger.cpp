// Plain blocking sockets on the purger's own thread, every wait bounded by poll.
#include "internal/services/purge/purger.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "lib/log/log.hpp"
#include "lib/posix/descriptor.hpp"

namespace purge {
namespace {

int Millis(std::chrono::milliseconds timeout) { return static_cast<int>(timeout.count()); }

// Waits until `fd` is ready for `events`; false on timeout or a poll failure. A signal restarts
// the wait with the full timeout. Poll also reports errors and hang-ups as ready, so true means
// only that the next call on the socket will not block, not that it will succeed.
bool WaitFor(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd p{.fd = fd, .events = events, .revents = 0};
  int ready;
  do {
    ready = ::poll(&p, 1, Millis(timeout));
  } while (ready < 0 && errno == EINTR);
  return ready == 1;
}

// Tries the looked-up addresses in order and returns the first socket that connects, still
// non-blocking. The timeout applies to each address by itself, and the error returned gives the
// last recorded reason.
error::Result<posix::Descriptor> Connect(const Target& target, std::chrono::milliseconds timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int e = ::getaddrinfo(target.host.c_str(), target.port.c_str(), &hints, &found); e != 0) {
    return error::Fail(std::string("lookup: ") + ::gai_strerror(e));
  }
  // Frees the address list on every way out of the function, including the return from inside the
  // loop.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, ::freeaddrinfo);
  std::string failure = "no address";
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    posix::Descriptor fd(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.Get() < 0) continue;
    // A non-blocking connect normally reports EINPROGRESS, which means the attempt is under way
    // rather than failed.
    if (::connect(fd.Get(), a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
      failure = std::strerror(errno);
      continue;
    }
    if (!WaitFor(fd.Get(), POLLOUT, timeout)) {
      failure = "connect: timed out";
      continue;
    }
    // Writability only says that the attempt has ended. SO_ERROR tells how: 0 when connected,
    // otherwise the errno of the failure.
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &size);
    if (error != 0) {
      failure = std::strerror(error);
      continue;
    }
    return fd;
  }
  return error::Fail("connect: " + failure);
}

}  // namespace

error::Result<void> SendPurge(const Target& target, std::chrono::milliseconds timeout) {
  auto fd = Connect(target, timeout);
  if (!fd) return error::Fail(std::move(fd.error()));
  // ParseTarget strips the brackets from an IPv6 literal, and the Host header needs them back:
  // host "::1" with port "6081" is sent as "[::1]:6081".
  const bool ipv6 = target.host.find(':') != std::string::npos;
  const std::string request =
      "PURGE / HTTP/1.1\r\nHost: " + (ipv6 ? "[" + target.host + "]" : target.host) + ":" +
      target.port + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  std::size_t sent = 0;
  while (sent < request.size()) {
    if (!WaitFor(fd->Get(), POLLOUT, timeout)) return error::Fail("send: timed out");
    // May take only part of the request, so `sent` marks where the next round continues.
    // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE that would end the
    // process.
    const ssize_t n = ::send(fd->Get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno != EAGAIN && errno != EINTR) return error::Fail(std::strerror(errno));
    if (n > 0) sent += static_cast<std::size_t>(n);
  }
  // Only the status line matters: "HTTP/1.1 200 ...".
  std::string reply;
  char buffer[512];
  while (reply.find('\n') == std::string::npos) {
    if (!WaitFor(fd->Get(), POLLIN, timeout)) return error::Fail("reply: timed out");
    const ssize_t n = ::recv(fd->Get(), buffer, sizeof buffer, 0);
    // The peer closed before finishing a line; what did arrive is judged below, and a reply that
    // is too short counts as a failure.
    if (n == 0) break;
    if (n < 0 && errno != EAGAIN && errno != EINTR) return error::Fail(std::strerror(errno));
    if (n > 0) reply.append(buffer, static_cast<std::size_t>(n));
  }
  // "HTTP/1.1 " is 9 characters, so the code sits at 9 to 11 and a usable reply has at least 12.
  const std::string status = reply.size() >= 12 ? reply.substr(9, 3) : std::string();
  if (status.size() == 3 && status[0] == '2') return {};
  return error::Fail("answered \"" + reply.substr(0, reply.find('\r')) + "\"");
}

purger::purger(std::vector<Target> targets, Retry retry)
    : targets_(std::move(targets)), retry_(retry) {}

// Joins the thread first, as destroying a joinable std::thread would terminate the process.
purger::~purger() { Stop(); }

void purger::PurgeAll() {
  if (targets_.empty()) return;
  {
    std::lock_guard lock(mutex_);
    // A flag rather than a count, so five calls during one round lead to a single further round.
    due_ = true;
  }
  changed_.notify_all();
}

void purger::Start() {
  if (targets_.empty() || thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    // Cleared before the thread exists, so that Start works again after an earlier Stop.
    stopping_ = false;
  }
  thread_ = std::thread([this] { Run(); });
}

void purger::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that the change cannot slip in between a waiter's check and its
    // sleep, where the notification would be lost.
    stopping_ = true;
  }
  changed_.notify_all();
  // Waits for a SendPurge in progress to return, because the thread looks at stopping_ only
  // between rounds and in Pause.
  thread_.join();
}

int purger::Rounds() const {
  std::lock_guard lock(mutex_);
  return rounds_;
}

bool purger::Pause(std::chrono::milliseconds pause) {
  std::unique_lock lock(mutex_);
  // wait_for returns the predicate's value, true when stopping, hence the negation. PurgeAll's
  // notification also wakes this wait, but the predicate sends it back to sleep for the remaining
  // time.
  return !changed_.wait_for(lock, pause, [this] { return stopping_; });
}

void purger::Run() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return due_ || stopping_; });
      if (stopping_) return;
      // Cleared before sending, not after: a PurgeAll that arrives during the round sets it again
      // and gets a round of its own.
      due_ = false;
    }
    for (const Target& target : targets_) {
      std::chrono::milliseconds pause = retry_.firstPause;
      for (int attempt = 1;; ++attempt) {
        auto sent = SendPurge(target, retry_.timeout);
        if (sent) break;
        // Checked before pausing, so no wait follows the last try. Attempts count from 1, so
        // retry_.attempts must be at least 1 for this to match.
        if (attempt == retry_.attempts) {
          logging::Print("purge http://" + target.host + ":" + target.port + ": " +
                         sent.error().Message() + " (gave up after " + std::to_string(attempt) +
                         " tries)");
          break;
        }
        // Leaves in the middle of a round when stopping; that round is not counted in rounds_.
        if (!Pause(pause)) return;
        pause *= 2;
      }
    }
    std::lock_guard lock(mutex_);
    ++rounds_;
  }
}

}  // namespace purge
