// The queue and the sending thread of the failure mails.
#include "internal/server/failure_notifier.hpp"

#include <utility>

#include "lib/log/log.hpp"

namespace server {

std::string FailureMailBody(int code, std::string_view message, std::size_t skipped) {
  std::string body = "Код: " + std::to_string(code) + "\r\nТекст: ";
  body.append(message);
  if (skipped > 0) {
    body += "\r\n\r\nНе отправлено писем о других ошибках из-за ограничения частоты: ";
    body += std::to_string(skipped);
  }
  return body;
}

std::string FailureLogLine(int code, std::string_view message, std::size_t skipped) {
  std::string line = "failure " + std::to_string(code) + ": ";
  for (char c : message) {
    // Plain char may be signed, which would make UTF-8 bytes from 0x80 up negative and so below
    // 0x20. Compared as unsigned, Cyrillic text passes unchanged and only control bytes become
    // blanks.
    const auto byte = static_cast<unsigned char>(c);
    line += byte < 0x20 || byte == 0x7f ? ' ' : c;
  }
  if (skipped > 0) {
    line += " (" + std::to_string(skipped) + " failures before it held back by the rate limit)";
  }
  return line;
}

FailureNotifier::FailureNotifier() : FailureNotifier(Options{}) {}

// throttle_ is built from options_, not from the moved-from parameter; this relies on options_
// being declared first in the class.
FailureNotifier::FailureNotifier(Options options)
    : options_(std::move(options)), throttle_(options_.mailsPerWindow, options_.window) {
  if (!options_.logLine) options_.logLine = [](std::string_view line) { logging::Print(line); };
}

FailureNotifier::~FailureNotifier() { Stop(); }

void FailureNotifier::Start() {
  if (worker_.joinable()) return;
  {
    // Clears the flag left by an earlier Stop; otherwise the new thread would return at once.
    std::lock_guard lock(mutex_);
    stopping_ = false;
  }
  worker_ = std::thread([this] { Run(); });
}

void FailureNotifier::Stop() {
  if (!worker_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  changed_.notify_all();
  // Joined without holding the mutex, since Run has to lock it again after a send before it can
  // see stopping_.
  worker_.join();
}

void FailureNotifier::Notify(std::shared_ptr<interfaces::IMailer> mailer, std::string to,
                             std::string subject, int code, std::string message) {
  {
    std::lock_guard lock(mutex_);
    // Checked before Admit, so a failure that finds the queue full uses up no place in the window.
    // With a limit of 2 and one mail in progress, five more failures give two queued and three
    // skipped.
    if (queue_.size() >= options_.queueLimit) {
      throttle_.Skip();
      return;
    }
    if (!throttle_.Admit(options_.now())) return;
    queue_.push_back(
        {std::move(mailer), std::move(to), std::move(subject), code, std::move(message)});
  }
  // Run, WaitIdle and Drain all wait on this one condition, so waking a single waiter could miss
  // the sending thread.
  changed_.notify_all();
}

bool FailureNotifier::WaitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // An empty queue is not enough: Run takes the job off before sending it.
  return changed_.wait_for(lock, timeout, [this] { return queue_.empty() && !sending_; });
}

bool FailureNotifier::Drain(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // Without the thread nothing is sent: the queue is dropped by Stop.
  if (!worker_.joinable()) return true;
  return changed_.wait_until(lock, deadline, [this] { return queue_.empty() && !sending_; });
}

FailureNotifier::Figures FailureNotifier::Counts() const {
  std::lock_guard lock(mutex_);
  Figures figures = figures_;
  figures.heldBack = throttle_.SkippedTotal();
  return figures;
}

void FailureNotifier::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    // The count goes into this mail; it is put back if the mail does not go out.
    const std::size_t skipped = throttle_.TakeSkipped();
    // Set under the same lock as the pop, so no waiter finds the queue empty and the mail
    // unaccounted for. The lock is then released, letting Notify go on during a slow send.
    sending_ = true;
    lock.unlock();

    error::Result<void> sent;
    const bool mailing = job.mailer->IsEnabled();
    if (mailing) {
      sent = job.mailer->Send(job.to, job.subject, FailureMailBody(job.code, job.message, skipped));
      if (!sent) options_.logLine(sent.error().Message());
    } else {
      options_.logLine(FailureLogLine(job.code, job.message, skipped));
    }

    lock.lock();
    if (mailing) ++(sent ? figures_.sent : figures_.failed);
    // Adds the count back to whatever was skipped during the send, so the next job reports both.
    if (!sent) throttle_.ReturnSkipped(skipped);
    sending_ = false;
    changed_.notify_all();
  }
}

}  // namespace server
