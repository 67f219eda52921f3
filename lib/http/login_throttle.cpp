/*
 * Counts failed logins per address in one table under a mutex. Failed adds to an address's window,
 * LockedFor reads it and Succeeded drops it. Nothing here refuses a login: LockedFor gives the
 * time left, and the caller has to act on it. There is no timer, so an expired window stays until
 * its address is looked up again or its room is needed.
 */
#include "lib/http/login_throttle.hpp"

#include <algorithm>
#include <utility>

#include "lib/log/log.hpp"

namespace http {

LoginThrottle::LoginThrottle(Options options) : options_(std::move(options)) {
  if (!options_.logLine) options_.logLine = [](std::string_view line) { logging::Print(line); };
  windows_.reserve(options_.capacity);
}

LoginThrottle::Table::iterator LoginThrottle::Find(std::string_view address,
                                                   Clock::time_point now) {
  auto it = windows_.find(address);
  if (it != windows_.end() && now - it->second.opened >= options_.window) {
    windows_.erase(it);
    return windows_.end();
  }
  return it;
}

std::chrono::seconds LoginThrottle::LockedFor(std::string_view address) {
  const Clock::time_point now = options_.now();
  std::lock_guard lock(mutex_);
  auto it = Find(address, now);
  if (it == windows_.end() || it->second.failures < options_.maxFailures) {
    return std::chrono::seconds(0);
  }
  const Clock::duration left = it->second.opened + options_.window - now;
  return std::chrono::ceil<std::chrono::seconds>(left);
}

void LoginThrottle::Failed(std::string_view address) {
  const Clock::time_point now = options_.now();
  // Carries the count out of the locked block, so the log line is written without holding the
  // mutex.
  std::size_t failures = 0;
  {
    std::lock_guard lock(mutex_);
    auto it = Find(address, now);
    if (it == windows_.end()) {
      if (windows_.size() >= options_.capacity) ForgetOldest();
      // Starts at 0 because the increment below counts this failure too.
      it = windows_.emplace(std::string(address), Window{now, 0}).first;
    }
    failures = ++it->second.failures;
  }
  // Equality gives one line per window: with a limit of 10 the tenth failure logs, the eleventh
  // does not.
  if (failures != options_.maxFailures) return;
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(options_.window).count();
  options_.logLine("basic auth: " + std::to_string(failures) + " failed logins from " +
                   std::string(address) + " within " + std::to_string(minutes) +
                   " minutes; its logins are refused until the window ends");
}

void LoginThrottle::Succeeded(std::string_view address) {
  std::lock_guard lock(mutex_);
  if (auto it = windows_.find(address); it != windows_.end()) windows_.erase(it);
}

std::size_t LoginThrottle::Size() const {
  std::lock_guard lock(mutex_);
  return windows_.size();
}

void LoginThrottle::ForgetOldest() {
  // Only when the table is full and a new address fails: a scan of at most
  // `capacity` entries.
  auto oldest = std::min_element(
      windows_.begin(), windows_.end(),
      [](const auto& a, const auto& b) { return a.second.opened < b.second.opened; });
  // With an empty table, as when `capacity` is 0, there is nothing to erase.
  if (oldest != windows_.end()) windows_.erase(oldest);
}

}  // namespace http
