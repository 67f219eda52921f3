// The access log: one JSON object per answered request, written by a thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/error/error.hpp"
#include "lib/http/background.hpp"
#include "lib/http/request_log.hpp"

namespace http {

// The line of one request, with OpenTelemetry's names for HTTP servers:
// {"time":"2024-05-01T09:04:05.123456Z","http.request.method":"GET",
//  "url.path":"/","url.query":"","http.response.status_code":200,
//  "http.response.body.size":512,"client.address":"192.0.2.7",
//  "user_agent.original":"curl/7.88.1","http.server.request.duration":0.000081,
//  "page_cache.hit":true} and a line feed. "time" is the request's start in
// UTC, the duration in seconds. Texts are JSON-escaped; bytes that are not
// UTF-8 become U+FFFD, so every line is valid JSON whatever a client sent.
// Appended to `out`.
void AppendAccessLogLine(const RequestRecord& record, std::string& out);

// Writes the lines of every network thread to standard output or a file.
// Each network thread formats its line into a buffer of its own and copies it
// into its own ring of bytes (no lock, no allocation once warm, no wait); the
// writer thread empties the rings every few milliseconds in one write each.
// A line that finds its ring full is dropped and counted. Thread-safe as
// RequestLog and Background say; Reopen and the counts from any thread.
class AccessLog final : public RequestLog, public Background {
 public:
  struct Options {
    std::size_t ringBytes = 1 << 20;  // per network thread
    std::chrono::milliseconds period{10};
  };

  // "stdout", or a path: the file is opened for appending (created with mode
  // 0640) now, so a path that cannot be opened fails at start-up, with "open
  // PATH: reason".
  static error::Result<std::shared_ptr<AccessLog>> Open(const std::string& destination);
  static error::Result<std::shared_ptr<AccessLog>> Open(const std::string& destination,
                                                        Options options);
  ~AccessLog() override;
  AccessLog(const AccessLog&) = delete;
  AccessLog& operator=(const AccessLog&) = delete;

  void Prepare(std::size_t producers) override;
  void Record(std::size_t producer, const RequestRecord& record) noexcept override;

  void Start() override;
  // Stops the writer and writes what the rings still hold. Record must not
  // be called any more (the network threads have stopped).
  void Stop() override;
  // Stop: the network threads have stopped when an orderly stop gets here.
  bool Drain(std::chrono::steady_clock::time_point deadline) override;

  // The file is closed and opened again by path before the next write, after
  // a log rotation moved it away (SIGHUP). Nothing for standard output.
  void Reopen() noexcept override;

  // Lines dropped because their ring was full.
  std::uint64_t Dropped() const noexcept;

 private:
  struct Ring;
  AccessLog(std::string path, int fd, Options options);

  void Run();
  // Moves what every ring holds into the file; false when nothing was there.
  bool WriteOut();
  void WriteAll(std::string_view bytes);
  void ReopenNow();

  const std::string path_;  // empty: standard output
  const Options options_;
  int fd_;
  std::vector<std::unique_ptr<Ring>> rings_;
  std::string batch_;  // the writer's buffer
  std::atomic<bool> reopen_{false};
  bool failed_ = false;  // a write failed (reported once)

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace http
