// A TCP client socket whose every wait is bounded by a deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "lib/error/error.hpp"

namespace smtp {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// A connected, non-blocking TCP socket, closed on destruction. Move-only;
// used by one thread at a time. Never raises SIGPIPE.
class Socket {
 public:
  // Tries each address of `host` in turn until one accepts; `timeout` bounds
  // the whole attempt, name resolution excepted.
  static error::Result<Socket> Connect(const std::string& host, const std::string& port,
                                       std::chrono::milliseconds timeout);

  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  error::Result<void> SendAll(std::string_view bytes, Deadline deadline);
  // Waits for at least one byte; returns 0 when the peer closed the connection.
  error::Result<std::size_t> ReceiveSome(char* buffer, std::size_t size, Deadline deadline);
  // True when bytes have arrived that nobody has read yet.
  bool HasPendingInput() const;

 private:
  explicit Socket(int fd) noexcept : fd_(fd) {}
  error::Result<void> Wait(short events, Deadline deadline, std::string_view what) const;

  int fd_ = -1;
};

}  // namespace smtp
