// Raw-socket HTTP client for tests: blocking writes, reads bounded by poll deadlines.
#include "tests/support/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

// Folds only ASCII A to Z by adding 32 ('H' 72 becomes 'h' 104), so the locale plays no part and
// other bytes must match exactly.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Strips spaces and tabs only; a value made of nothing else comes back empty.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// An absent header and one sent with an empty value look the same here; HasHeader tells them
// apart.
std::string HttpResponse::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (EqualsIgnoreCase(n, name)) return v;
  }
  return {};
}

bool HttpResponse::HasHeader(std::string_view name) const { return HeaderCount(name) > 0; }

std::size_t HttpResponse::HeaderCount(std::string_view name) const {
  std::size_t count = 0;
  for (const auto& [n, v] : headers) count += EqualsIgnoreCase(n, name) ? 1 : 0;
  return count;
}

// Until the last line the socket lives only in the local `fd`, so each early return after its
// creation must close it. fd_ then stays -1, which is how Connected() reports the failure. Both
// addresses must be dotted IPv4: inet_pton resolves no names, so "localhost" fails.
HttpClient::HttpClient(int port, const std::string& host, const std::string& from) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (!from.empty()) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    if (::inet_pton(AF_INET, from.c_str(), &source.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      ::close(fd);
      return;
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return;
  }
  // Turns off Nagle's algorithm, so a small write goes out at once instead of waiting for earlier
  // data to be acknowledged.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  fd_ = fd;
}

HttpClient::~HttpClient() { Close(); }

// Leaves -1 in `other`, so its destructor does not close the descriptor this object now owns.
HttpClient::HttpClient(HttpClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)), eof_(other.eof_) {}

// May be called again, as the destructor does, since fd_ is -1 afterwards. Bytes already in
// buffer_ stay and Read can still return a response that is complete there.
void HttpClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void HttpClient::ShutdownWrite() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

bool HttpClient::Send(std::string_view bytes) {
  if (fd_ < 0) return false;
  while (!bytes.empty()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // peer into an error; without it SIGPIPE would end the test process.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The single place that receives: Read and WaitClosed call it in a loop with one fixed deadline.
// Once the end was seen it keeps answering 0 without touching the socket.
long HttpClient::Fill(Clock::time_point deadline) {
  if (fd_ < 0 || eof_) return eof_ ? 0 : -1;
  for (;;) {
    // Worked out anew on each pass, so a signal that interrupts poll does not extend the wait. The
    // cast truncates, so less than a millisecond left counts as expired.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return -1;
    pollfd p{fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return -1;
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A reset after the last response counts as the end of the stream.
      eof_ = true;
      return 0;
    }
    if (n == 0) {
      eof_ = true;
      return 0;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return n;
  }
}

// One deadline covers the whole response, not each wait. Bytes beyond the response stay in buffer_
// for the next Read, so pipelined answers come out one by one. After a failure in the body the
// head is already consumed, so the same response cannot be read again.
std::optional<HttpResponse> HttpClient::Read(bool headRequest, Duration timeout) {
  const auto deadline = Clock::now() + timeout;
  std::size_t headEnd;
  // Searches the whole buffer after each Fill, so a blank line split between two chunks is found.
  // An end of stream before it fails the read.
  while ((headEnd = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (Fill(deadline) <= 0) return std::nullopt;
  }
  HttpResponse r;
  std::string_view head(buffer_.data(), headEnd);
  std::size_t lineEnd = head.find("\r\n");
  std::string_view statusLine = head.substr(0, lineEnd);
  // "HTTP/1.1 404 Not Found" gives version "HTTP/1.1", status 404 and, once the space after the
  // number is dropped, reason "Not Found". The reason may be empty.
  std::size_t sp1 = statusLine.find(' ');
  if (sp1 == std::string_view::npos) return std::nullopt;
  r.version = std::string(statusLine.substr(0, sp1));
  std::string_view rest = statusLine.substr(sp1 + 1);
  auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), r.status);
  if (ec != std::errc()) return std::nullopt;
  rest.remove_prefix(static_cast<std::size_t>(ptr - rest.data()));
  if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  r.reason = std::string(rest);
  std::string_view fields = lineEnd == std::string_view::npos ? "" : head.substr(lineEnd + 2);
  // The head excludes its final line break, so the last field has no "\r\n" and ends the loop by
  // leaving `fields` empty. A line without a colon fails the whole response.
  while (!fields.empty()) {
    std::size_t eol = fields.find("\r\n");
    std::string_view line = fields.substr(0, eol);
    fields = eol == std::string_view::npos ? "" : fields.substr(eol + 2);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    r.headers.emplace_back(std::string(line.substr(0, colon)),
                           std::string(Trim(line.substr(colon + 1))));
  }
  // `head` and the views cut from it point into buffer_, so they are dead from here on; everything
  // needed was copied into `r` before.
  buffer_.erase(0, headEnd + 4);

  // These responses may carry a Content-Length without a body, and waiting for one would run into
  // the deadline. An interim 1xx is returned as a response of its own; the final one takes another
  // Read.
  const bool noBody =
      headRequest || (r.status >= 100 && r.status < 200) || r.status == 204 || r.status == 304;
  if (noBody) return r;
  // Tested before Content-Length, so chunked framing wins when both are present.
  if (EqualsIgnoreCase(r.Header("Transfer-Encoding"), "chunked")) {
    for (;;) {
      std::size_t eol;
      while ((eol = buffer_.find("\r\n")) == std::string::npos) {
        if (Fill(deadline) <= 0) return std::nullopt;
      }
      std::size_t size = 0;
      // The size is hexadecimal and parsing stops at the first other character, so an extension is
      // ignored: "1a;x=1" means 26 bytes.
      auto [p, e] = std::from_chars(buffer_.data(), buffer_.data() + eol, size, 16);
      if (e != std::errc() || p == buffer_.data()) return std::nullopt;
      buffer_.erase(0, eol + 2);
      if (size == 0) {
        // Trailer section up to the blank line.
        std::size_t end;
        while ((end = buffer_.find("\r\n")) == std::string::npos) {
          if (Fill(deadline) <= 0) return std::nullopt;
        }
        // Drops trailer fields line by line until a line is empty. With no trailers, "0\r\n\r\n"
        // has left just "\r\n", so `end` is 0 at once.
        while (end != 0) {
          buffer_.erase(0, end + 2);
          while ((end = buffer_.find("\r\n")) == std::string::npos) {
            if (Fill(deadline) <= 0) return std::nullopt;
          }
        }
        buffer_.erase(0, 2);
        return r;
      }
      // The extra two bytes are the line break after the chunk's data, which is dropped and not
      // added to the body.
      while (buffer_.size() < size + 2) {
        if (Fill(deadline) <= 0) return std::nullopt;
      }
      r.body.append(buffer_, 0, size);
      buffer_.erase(0, size + 2);
    }
  }
  if (r.HasHeader("Content-Length")) {
    std::string text = r.Header("Content-Length");
    std::size_t length = 0;
    auto [p, e] = std::from_chars(text.data(), text.data() + text.size(), length);
    // The number must fill the whole value, so an empty one, "-1" or "12, 12" fails the read.
    if (e != std::errc() || p != text.data() + text.size()) return std::nullopt;
    while (buffer_.size() < length) {
      if (Fill(deadline) <= 0) return std::nullopt;
    }
    r.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return r;
  }
  // Without framing, only the end of the connection marks a complete body, so a time-out here is a
  // failure and not a short body.
  for (;;) {
    long n = Fill(deadline);
    if (n == 0) break;
    if (n < 0) return std::nullopt;
  }
  r.body = std::move(buffer_);
  buffer_.clear();
  return r;
}

// If sending fails nothing is read, even when the server has already answered; call Send and Read
// separately to see such an answer.
std::optional<HttpResponse> HttpClient::RoundTrip(std::string_view bytes, bool headRequest,
                                                  Duration timeout) {
  if (!Send(bytes)) return std::nullopt;
  return Read(headRequest, timeout);
}

bool HttpClient::WaitClosed(Duration timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    long n = Fill(deadline);
    if (n == 0) return true;
    if (n < 0) return false;
  }
}

// The result is the same after a close and after a time-out; use WaitClosed first where the
// difference matters.
std::string HttpClient::ReadToClose(Duration timeout) {
  WaitClosed(timeout);
  std::string out = std::move(buffer_);
  buffer_.clear();
  return out;
}

// Names and values go out unchecked, so a test can send malformed ones. A Host among `headers`, in
// any case, replaces the default. An empty `body` still sends "Content-Length: 0", while nullopt
// sends no length.
std::string BuildRequest(std::string_view method, std::string_view target,
                         const std::vector<std::pair<std::string, std::string>>& headers,
                         std::optional<std::string_view> body) {
  std::string out;
  out.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
  bool hasHost = false;
  for (const auto& [n, v] : headers) hasHost = hasHost || EqualsIgnoreCase(n, "Host");
  if (!hasHost) out += "Host: 127.0.0.1\r\n";
  for (const auto& [n, v] : headers) out.append(n).append(": ").append(v).append("\r\n");
  if (body) out.append("Content-Length: ").append(std::to_string(body->size())).append("\r\n");
  out += "\r\n";
  if (body) out.append(*body);
  return out;
}

std::optional<HttpResponse> Fetch(int port, std::string_view method, std::string_view target,
                                  const std::vector<std::pair<std::string, std::string>>& headers,
                                  std::optional<std::string_view> body) {
  HttpClient client(port);
  if (!client.Connected()) return std::nullopt;
  return client.RoundTrip(BuildRequest(method, target, headers, body), method == "HEAD");
}

// A connect can succeed through the kernel's listen backlog with nobody accepting, so each attempt
// also waits 200 ms for the server to close. A server that keeps the connection open makes that
// wait expire, which also paces the loop: about 50 attempts in 10 s.
bool WaitRefused(int port) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    HttpClient late(port);
    if (!late.Connected() || late.WaitClosed(std::chrono::milliseconds(200))) return true;
  }
  return false;
}

}  // namespace testsupport
