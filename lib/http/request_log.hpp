// What the server tells a request log about each request it answered.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

namespace http {

// One answered request. The views are valid only during RequestLog::Record.
struct RequestRecord {
  std::chrono::system_clock::time_point started;  // when its head had arrived
  std::string_view method;
  std::string_view path;   // as received, escapes not decoded
  std::string_view query;  // without "?"
  int status = 0;
  std::size_t bodyBytes = 0;  // body bytes sent (none for HEAD and 304)
  std::string_view clientAddress;
  std::string_view userAgent;
  std::chrono::nanoseconds duration{0};  // from its head to the last byte written
  bool cacheHit = false;                 // an in-process cache answered it
};

// Takes the records of the network threads. Record runs on the network thread
// that answered, so it must not wait: a log that cannot keep up drops records.
class RequestLog {
 public:
  virtual ~RequestLog() = default;
  // Called once before serving with the number of network threads; Record is
  // then called with `producer` below that number, each from one thread only.
  virtual void Prepare(std::size_t producers) = 0;
  virtual void Record(std::size_t producer, const RequestRecord& record) noexcept = 0;
  // Opens its file again (after log rotation); nothing by default.
  virtual void Reopen() noexcept {}
};

}  // namespace http
