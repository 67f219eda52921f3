// Limits failure mails to a number per sliding time window and counts those held back.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace server {

// Not thread-safe: the owner guards it.
class MailThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  MailThrottle(std::size_t limit, Clock::duration window) : limit_(limit), window_(window) {}

  // True when fewer than `limit` mails were admitted in the window ending at
  // `now`; the mail then counts against the window. False counts it as skipped.
  bool Admit(Clock::time_point now);
  // Counts a mail dropped for another reason.
  void Skip() noexcept {
    ++skipped_;
    ++skippedTotal_;
  }
  // The mails skipped since the last call; the count starts again from zero.
  std::size_t TakeSkipped() noexcept;
  // Puts back a count taken for a mail that then failed to go out.
  void ReturnSkipped(std::size_t count) noexcept { skipped_ += count; }
  // Every mail skipped since the throttle was made.
  std::size_t SkippedTotal() const noexcept { return skippedTotal_; }

 private:
  std::size_t limit_;
  Clock::duration window_;
  std::deque<Clock::time_point> admitted_;
  std::size_t skipped_ = 0;
  std::size_t skippedTotal_ = 0;
};

}  // namespace server
