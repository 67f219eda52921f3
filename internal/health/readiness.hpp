// Whether the blog can serve its pages: the database answers a ping, asked at most once a second.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "internal/interfaces/database.hpp"
#include "lib/context/context.hpp"

namespace health {

// Keeps the outcome of the last ping for `interval`. Known() answers without
// waiting when it can; Check() pings (one caller at a time; the others get
// the last outcome meanwhile) and waits for the database, so it belongs on a
// thread that may block. A ping that has run longer than `interval` counts as
// a failure for everyone who asks. Thread-safe.
class Readiness {
 public:
  using Clock = std::chrono::steady_clock;
  enum class State { Ready, NotReady, Unknown };

  explicit Readiness(std::shared_ptr<interfaces::IDatabase> database,
                     std::chrono::milliseconds interval = std::chrono::seconds(1),
                     std::function<Clock::time_point()> now = Clock::now);

  // Ready or NotReady when the last ping is recent enough (or one runs now);
  // Unknown when a ping is due.
  State Known() const;
  // Known(), or the outcome of a ping made now when one is due.
  bool Check(const context::Context& ctx);

 private:
  State KnownLocked(Clock::time_point now) const;

  const std::shared_ptr<interfaces::IDatabase> database_;
  const std::chrono::milliseconds interval_;
  const std::function<Clock::time_point()> now_;
  mutable std::mutex mutex_;
  bool answered_ = false;  // a ping has finished
  bool ready_ = false;
  Clock::time_point answeredAt_{};
  bool pinging_ = false;
  Clock::time_point pingStarted_{};
};

}  // namespace health
