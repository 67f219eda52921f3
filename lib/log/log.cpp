// Line formatting and writing for the plain logger.
#include "lib/log/log.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace logging {

std::string FormatLine(const std::tm& local_time, std::string_view text) {
  std::string line = fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} ", local_time.tm_year + 1900,
                                 local_time.tm_mon + 1, local_time.tm_mday, local_time.tm_hour,
                                 local_time.tm_min, local_time.tm_sec);
  line.append(text);
  if (line.back() != '\n') line += '\n';
  return line;
}

void Print(std::string_view text) {
  std::time_t now = std::time(nullptr);
  std::tm local_time{};
  localtime_r(&now, &local_time);
  const std::string line = FormatLine(local_time, text);

  // The mutex keeps lines whole even when a write to standard error comes back short.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

void Fatal(std::string_view text) {
  Print(text);
  // Other threads may still be running; skipping static destructors keeps them from touching
  // torn-down objects while the process ends. Buffered streams are flushed first.
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace logging
