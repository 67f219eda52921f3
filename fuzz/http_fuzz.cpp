// Fuzzes the HTTP connection: the input is the raw byte stream of one client
// connection, sent over loopback to the blog's whole application (parser,
// dispatcher, static files, pages, admin area) running on its real server
// over fixed in-memory data. The client half-closes after sending and reads
// to the end. Oracle: the server always answers within the limit and closes;
// what it sends is a sequence of well-formed responses, each with its
// framing; nothing follows a "Connection: close"; no input makes it fail
// inside (500).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/blog_fakes.hpp"
#include "fuzz/check.hpp"
#include "internal/server/server.hpp"
#include "lib/http/app.hpp"
#include "lib/posix/descriptor.hpp"

namespace {

using fuzzing::Check;
using Clock = std::chrono::steady_clock;

// Far above any answer's time; reaching it means the connection hangs.
constexpr std::chrono::seconds kAnswerLimit{20};

struct Blog {
  fuzzing::BlogServices services;
  std::unique_ptr<http::App> app;
  unsigned short port = 0;
};

Blog& TheBlog() {
  static Blog* blog = [] {
    // The application finds its templates and static files from cmd/app.
    Check(::chdir(BLOG_SOURCE_DIR "/cmd/app") == 0, "cmd/app exists");
    auto* made = new Blog{fuzzing::MakeBlogServices(), nullptr, 0};
    auto app = server::Init(made->services.registry);
    Check(app.has_value(), "the application builds");
    made->app = std::move(*app);
    auto port = made->app->Start("127.0.0.1:0");
    Check(port.has_value(), port ? "" : port.error().Message());
    made->port = *port;
    return made;
  }();
  return *blog;
}

// Sends `request` while reading, half-closes, reads until the server closes.
std::string Exchange(unsigned short port, std::string_view request) {
  posix::Descriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  Check(socket.Get() >= 0, "a client socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // libFuzzer's once-a-second timer signal interrupts blocking calls: connect
  // without blocking and wait in poll, which is simply called again.
  ::fcntl(socket.Get(), F_SETFL, O_NONBLOCK);
  if (::connect(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    Check(errno == EINPROGRESS, std::string("the server accepts: ") + std::strerror(errno));
    pollfd p{socket.Get(), POLLOUT, 0};
    while (::poll(&p, 1, -1) < 0) Check(errno == EINTR, "poll works");
    int failure = 0;
    socklen_t length = sizeof failure;
    ::getsockopt(socket.Get(), SOL_SOCKET, SO_ERROR, &failure, &length);
    Check(failure == 0, std::string("the server accepts: ") + std::strerror(failure));
  }
  // Closing with a reset once the server has closed leaves no TIME_WAIT entry:
  // hundreds of connections a second would use up the ephemeral ports.
  const linger reset{1, 0};
  ::setsockopt(socket.Get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);

  std::string response;
  std::size_t sent = 0;
  bool halfClosed = false;
  const auto deadline = Clock::now() + kAnswerLimit;
  for (;;) {
    if (!halfClosed && sent == request.size()) {
      ::shutdown(socket.Get(), SHUT_WR);
      halfClosed = true;
    }
    pollfd p{socket.Get(), static_cast<short>(POLLIN | (halfClosed ? 0 : POLLOUT)), 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    Check(left.count() > 0, "the server answers and closes the connection in time");
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    if (p.revents & POLLOUT) {
      const ssize_t n = ::send(socket.Get(), request.data() + sent, request.size() - sent,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) {
        sent += static_cast<std::size_t>(n);
      } else if (errno != EINTR && errno != EAGAIN) {
        // A server that closed early (after a refusal) may reset the rest.
        sent = request.size();
      }
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[16384];
      const ssize_t n = ::recv(socket.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return response;
      if (n > 0) response.append(buffer, static_cast<std::size_t>(n));
    }
  }
}

bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Reads one response head; returns its status and sets the framing fields.
int ReadHead(std::string_view head, std::size_t& contentLength, bool& hasLength, bool& closes) {
  Check(head.size() > 13 && head.starts_with("HTTP/1.1 ") && head[12] == ' ', "a status line");
  int status = 0;
  for (std::size_t i = 9; i < 12; ++i) {
    Check(head[i] >= '0' && head[i] <= '9', "a three-digit status");
    status = status * 10 + (head[i] - '0');
  }
  hasLength = false;
  closes = false;
  bool dated = false;
  const std::size_t statusEnd = head.find("\r\n");
  std::size_t start = statusEnd == std::string_view::npos ? head.size() : statusEnd + 2;
  while (start < head.size()) {
    std::size_t end = head.find("\r\n", start);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view line = head.substr(start, end - start);
    const std::size_t colon = line.find(':');
    Check(colon != std::string_view::npos && colon > 0, "a header line is name: value");
    for (std::size_t i = 0; i < colon; ++i) Check(IsTokenChar(line[i]), "a header name is a token");
    const std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    for (char c : value) {
      Check(c == '\t' || static_cast<unsigned char>(c) >= 0x20,
            "no control byte in a header value");
    }
    while (value.starts_with(' ')) value.remove_prefix(1);
    if (name == "Content-Length") {
      Check(!hasLength, "one Content-Length");
      hasLength = true;
      contentLength = 0;
      Check(!value.empty() && value.size() < 10, "a sane Content-Length");
      for (char c : value) {
        Check(c >= '0' && c <= '9', "Content-Length is a number");
        contentLength = contentLength * 10 + static_cast<std::size_t>(c - '0');
      }
    }
    if (name == "Connection" && value == "close") closes = true;
    if (name == "Date") dated = true;
    Check(name != "Transfer-Encoding", "answers are sent with a length");
    start = end + 2;
  }
  Check(dated || status == 100, "every answer is dated");
  return status;
}

void CheckResponses(std::string_view stream) {
  while (!stream.empty()) {
    const std::size_t headEnd = stream.find("\r\n\r\n");
    Check(headEnd != std::string_view::npos, "every answer has a complete head");
    std::size_t length = 0;
    bool hasLength = false;
    bool closes = false;
    const int status = ReadHead(stream.substr(0, headEnd), length, hasLength, closes);
    stream.remove_prefix(headEnd + 4);
    if (status == 100) continue;
    Check(status != 500, "no request makes the application fail inside");
    Check(status >= 200 && status < 600, "a final status");
    const bool bodiless = status == 204 || status == 304;
    Check(hasLength || bodiless, "every final answer that may have a body has a Content-Length");
    // The answer to HEAD carries the length of a body it does not send.
    const bool headAnswer = length > 0 && (stream.empty() || stream.starts_with("HTTP/1.1 "));
    if (!bodiless && !headAnswer) {
      Check(stream.size() >= length, "the body is as long as its Content-Length says");
      stream.remove_prefix(length);
    }
    if (closes) Check(stream.empty(), "nothing follows an answer that closes the connection");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TheBlog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Blog& blog = TheBlog();
  // Every input meets the same state: no page cached by an earlier one.
  blog.services.cache->FlushAll();
  const std::string response =
      Exchange(blog.port, std::string_view(reinterpret_cast<const char*>(data), size));
  CheckResponses(response);
  return 0;
}
