/*
 * Answers from a remembered ping outcome while it is younger than the interval, and asks the
 * database again after that. Known and Check both decide through KnownLocked with the mutex held,
 * and Check goes on to ping only when that gives Unknown. It marks the ping as running before it
 * lets go of the mutex, so those who ask meanwhile get the last outcome without waiting.
 */
#include "internal/health/readiness.hpp"

#include <utility>

namespace health {

Readiness::Readiness(std::shared_ptr<interfaces::IDatabase> database,
                     std::chrono::milliseconds interval, std::function<Clock::time_point()> now)
    : database_(std::move(database)), interval_(interval), now_(std::move(now)) {}

Readiness::State Readiness::KnownLocked(Clock::time_point now) const {
  if (pinging_) {
    // During the very first ping there is no earlier outcome to lend, so the answer is NotReady.
    if (now - pingStarted_ >= interval_ || !answered_) return State::NotReady;
    return ready_ ? State::Ready : State::NotReady;
  }
  if (answered_ && now - answeredAt_ < interval_) return ready_ ? State::Ready : State::NotReady;
  return State::Unknown;
}

Readiness::State Readiness::Known() const {
  std::lock_guard lock(mutex_);
  return KnownLocked(now_());
}

bool Readiness::Check(const context::Context& ctx) {
  {
    std::lock_guard lock(mutex_);
    const Clock::time_point now = now_();
    if (const State known = KnownLocked(now); known != State::Unknown) return known == State::Ready;
    pinging_ = true;
    pingStarted_ = now;
  }
  // Runs without the mutex, so a slow database does not hold up Known. A null database counts as
  // not ready.
  const bool ready = database_ != nullptr && database_->Ping(ctx).has_value();
  std::lock_guard lock(mutex_);
  pinging_ = false;
  answered_ = true;
  ready_ = ready;
  // The clock is read again so that the interval counts from the answer, not from the start of the
  // ping.
  answeredAt_ = now_();
  return ready;
}

}  // namespace health
