// An IMailer for unit tests: records every mail, can fail on demand or hold sends back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "internal/interfaces/mailer.hpp"

namespace testsupport {

class RecordingMailer final : public interfaces::IMailer {
 public:
  struct Mail {
    std::string to;
    std::string subject;
    std::string text;
  };

  error::Result<void> Send(const std::string& to, const std::string& subject,
                           const std::string& text) const override {
    std::unique_lock lock(mutex_);
    ++started_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !held_; });
    mails_.push_back({to, subject, text});
    changed_.notify_all();
    if (!failure_.empty()) return error::Fail(failure_);
    return {};
  }

  bool IsEnabled() const noexcept override {
    std::lock_guard lock(mutex_);
    return enabled_;
  }
  // As a mailer without settings: IsEnabled is false (Send still records).
  void SwitchOff() {
    std::lock_guard lock(mutex_);
    enabled_ = false;
  }

  // Every later Send fails with `message` (after being recorded); empty: succeeds.
  void FailWith(std::string message) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(message);
  }
  // While held, Send waits inside (as a slow mail server would).
  void Hold(bool held) {
    std::lock_guard lock(mutex_);
    held_ = held;
    changed_.notify_all();
  }
  // Waits until `count` sends have begun; false on time-out.
  bool WaitStarted(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return started_ >= count; });
  }
  std::vector<Mail> Mails() const {
    std::lock_guard lock(mutex_);
    return mails_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable std::vector<Mail> mails_;
  mutable std::size_t started_ = 0;
  bool held_ = false;
  bool enabled_ = true;
  std::string failure_;
};

}  // namespace testsupport
