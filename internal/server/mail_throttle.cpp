// The sliding window of admitted failure mails.
#include "internal/server/mail_throttle.hpp"

#include <utility>

namespace server {

bool MailThrottle::Admit(Clock::time_point now) {
  while (!admitted_.empty() && now - admitted_.front() >= window_) admitted_.pop_front();
  if (admitted_.size() >= limit_) {
    Skip();
    return false;
  }
  admitted_.push_back(now);
  return true;
}

std::size_t MailThrottle::TakeSkipped() noexcept { return std::exchange(skipped_, 0); }

}  // namespace server
