// A small raw-socket HTTP/1.1 client for tests: exact bytes out, whole responses in.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

// One response as it came off the wire.
struct HttpResponse {
  std::string version;  // "HTTP/1.1"
  int status = 0;
  std::string reason;
  // In the order received, names as sent.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // First header of that name (case-insensitive), empty when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  std::size_t HeaderCount(std::string_view name) const;
};

// One TCP connection to 127.0.0.1 (or `host`), from the address `from` when
// one is given (another loopback address such as 127.0.0.2, bound before
// connecting), else from whatever the system picks. Every wait has a deadline;
// a failure or a time-out shows as an empty optional or false, never a hang.
// Not thread-safe.
class HttpClient {
 public:
  using Duration = std::chrono::milliseconds;
  static constexpr Duration kDefaultTimeout = std::chrono::seconds(10);

  explicit HttpClient(int port, const std::string& host = "127.0.0.1",
                      const std::string& from = "");
  ~HttpClient();
  HttpClient(HttpClient&& other) noexcept;
  HttpClient& operator=(HttpClient&&) = delete;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  bool Connected() const noexcept { return fd_ >= 0; }

  // Writes all of `bytes`; false when the peer is gone.
  bool Send(std::string_view bytes);
  // Reads one response. `headRequest` says that it answers a HEAD request,
  // so no body follows whatever Content-Length says. A body without length
  // or chunked framing runs to the end of the connection.
  std::optional<HttpResponse> Read(bool headRequest = false, Duration timeout = kDefaultTimeout);
  // Send + Read.
  std::optional<HttpResponse> RoundTrip(std::string_view bytes, bool headRequest = false,
                                        Duration timeout = kDefaultTimeout);
  // True when the server closes the connection (EOF or reset) before the
  // deadline; bytes that arrive meanwhile are kept for Read.
  bool WaitClosed(Duration timeout = kDefaultTimeout);
  // Everything until the server closes (or the deadline), including what was buffered.
  std::string ReadToClose(Duration timeout = kDefaultTimeout);
  // Half-closes the sending side.
  void ShutdownWrite();
  void Close();

 private:
  // Reads more bytes into buffer_; 0 on EOF, -1 on error or time-out.
  long Fill(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::string buffer_;
  bool eof_ = false;
};

// "METHOD target HTTP/1.1" with Host, the given headers and, when a body is
// given, its Content-Length.
std::string BuildRequest(std::string_view method, std::string_view target,
                         const std::vector<std::pair<std::string, std::string>>& headers = {},
                         std::optional<std::string_view> body = std::nullopt);

// One request on a fresh connection.
std::optional<HttpResponse> Fetch(
    int port, std::string_view method, std::string_view target,
    const std::vector<std::pair<std::string, std::string>>& headers = {},
    std::optional<std::string_view> body = std::nullopt);

// Connects to `port` again and again until a connection is refused or closed
// at once by the server (it has stopped accepting); false after 10 s.
bool WaitRefused(int port);

}  // namespace testsupport
