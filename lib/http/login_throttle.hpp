// Failed logins counted per client address, and the lock-out of an address that fails too often.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace http {

// An address's window opens with its first failed login. Once it holds
// `maxFailures` failures, every further attempt from that address is refused
// until the window closes (`window` after its first failure); a success before
// that forgets its failures, and so does the end of the window. The failure
// that locks an address writes one log line with the address and the count
// (never what was tried).
//
// Memory is bounded: at most `capacity` addresses are remembered. When a new
// address fails with the table full, the address whose window opened first is
// forgotten, so a client spread over more addresses than that can wear an
// address's count away; each of its addresses still gets at most
// `maxFailures` tries per window. Thread-safe.
class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  struct Options {
    std::size_t maxFailures = 10;
    Clock::duration window = std::chrono::minutes(15);
    std::size_t capacity = 4096;
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    // Where the lock-out is reported; empty: the process log (lib/log).
    std::function<void(std::string_view)> logLine = {};
  };

  LoginThrottle() : LoginThrottle(Options{}) {}
  explicit LoginThrottle(Options options);

  // How long `address` is still locked out, rounded up to whole seconds; 0
  // when it may try.
  std::chrono::seconds LockedFor(std::string_view address);
  void Failed(std::string_view address);
  void Succeeded(std::string_view address);

  // Addresses remembered now.
  std::size_t Size() const;

 private:
  struct Window {
    Clock::time_point opened;
    std::size_t failures = 0;
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
      return std::hash<std::string_view>{}(s);
    }
  };
  using Table = std::unordered_map<std::string, Window, Hash, std::equal_to<>>;

  // The address's open window, or end() (a closed window is dropped here).
  Table::iterator Find(std::string_view address, Clock::time_point now);
  void ForgetOldest();

  Options options_;
  mutable std::mutex mutex_;
  Table windows_;
};

}  // namespace http
