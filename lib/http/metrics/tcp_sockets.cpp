// Socket counts from the kernel's totals, a netlink sock_diag dump and the process's descriptors.
#include "lib/http/metrics/tcp_sockets.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <memory>
#include <string_view>

#include "lib/http/metrics/proc.hpp"
#include "lib/posix/descriptor.hpp"

namespace http::metrics {
namespace {

// Room for a few hundred diag messages per read; netlink asks for at least a page.
constexpr std::size_t kBufferSize = 32 * 1024;

// Sends one dump request for `family` and counts the sockets of the reply.
std::optional<std::uint64_t> DumpCount(int fd, std::uint8_t family) {
  struct {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = family;
  request.body.sdiag_family = family;
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = ~0u;  // listening, established, closing, TIME_WAIT, ...
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof request)) {
    return std::nullopt;
  }
  // The same buffer for every part of the reply: the dump is counted, never held.
  alignas(nlmsghdr) std::array<char, kBufferSize> buffer;
  std::uint64_t count = 0;
  for (;;) {
    iovec part{buffer.data(), buffer.size()};
    msghdr received{};
    received.msg_iov = &part;
    received.msg_iovlen = 1;
    const ssize_t n = ::recvmsg(fd, &received, 0);
    if (n < 0 && errno == EINTR) continue;
    // A part cut short would lose sockets without a trace.
    if (n <= 0 || (received.msg_flags & MSG_TRUNC) != 0) return std::nullopt;
    int left = static_cast<int>(n);
    for (auto* message = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(message, left);
         message = NLMSG_NEXT(message, left)) {
      if (message->nlmsg_type == NLMSG_DONE) return count;
      if (message->nlmsg_type == NLMSG_ERROR) return std::nullopt;
      if (message->nlmsg_type == SOCK_DIAG_BY_FAMILY) ++count;
    }
  }
}

// A /proc/net/sockstat file: a dozen short lines, read into a fixed buffer.
std::optional<std::string_view> ReadSockstat(const char* path, std::array<char, 4096>& buffer) {
  const posix::Descriptor fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) return std::nullopt;
  std::size_t size = 0;
  while (size < buffer.size()) {
    const ssize_t n = ::read(fd.Get(), buffer.data() + size, buffer.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return std::string_view(buffer.data(), size);
    size += static_cast<std::size_t>(n);
  }
  return std::nullopt;  // not the file we know
}

struct DirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

bool IsTcpSocket(int fd) {
  int protocol = 0;
  int domain = 0;
  socklen_t size = sizeof protocol;
  if (::getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &size) != 0 || protocol != IPPROTO_TCP) {
    return false;
  }
  size = sizeof domain;
  return ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) == 0 &&
         (domain == AF_INET || domain == AF_INET6);
}

}  // namespace

std::optional<std::uint64_t> DumpHostTcpSockets() {
  const posix::Descriptor fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (fd.Get() < 0) return std::nullopt;
  // A kernel that stops answering must not stall the sampling thread.
  const timeval timeout{2, 0};
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  auto v4 = DumpCount(fd.Get(), AF_INET);
  if (!v4) return std::nullopt;
  auto v6 = DumpCount(fd.Get(), AF_INET6);
  if (!v6) return std::nullopt;
  return *v4 + *v6;
}

std::optional<std::uint64_t> CountHostTcpSockets() {
  std::array<char, 4096> v4Buffer;
  std::array<char, 4096> v6Buffer;
  const auto v4 = ReadSockstat("/proc/self/net/sockstat", v4Buffer);
  const auto v6 = ReadSockstat("/proc/self/net/sockstat6", v6Buffer);
  if (v4 && v6) {
    if (auto counted = ParseSockstatTcp(*v4, *v6)) return counted;
  }
  return DumpHostTcpSockets();
}

std::uint64_t CountProcessTcpSockets() {
  const std::unique_ptr<DIR, DirCloser> dir(::opendir("/proc/self/fd"));
  if (dir == nullptr) return 0;
  const int own = ::dirfd(dir.get());
  std::uint64_t count = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name(entry->d_name);
    int fd = -1;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), fd);
    if (ec != std::errc{} || end != name.data() + name.size() || fd == own) continue;
    // A descriptor closed (or reused) since the listing is miscounted at most once.
    if (IsTcpSocket(fd)) ++count;
  }
  return count;
}

}  // namespace http::metrics
