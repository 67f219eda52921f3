// Mails request failures to the administrator from a background thread, at most so many a minute.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "internal/interfaces/mailer.hpp"
#include "internal/server/mail_throttle.hpp"
#include "lib/http/background.hpp"

namespace server {

// The mail body for a failure: "Код: <code>", CRLF, "Текст: <message>", and,
// when earlier failures were held back, an empty line and a line with their number.
std::string FailureMailBody(int code, std::string_view message, std::size_t skipped);

// The log line for a failure when mail is off: "failure <code>: <message>"
// (line breaks and other control characters in it become blanks), and, when
// earlier failures were held back, their number.
std::string FailureLogLine(int code, std::string_view message, std::size_t skipped);

// Queues failure mails and sends them one after another on its own thread
// (from Start to Stop), so a failing request never waits for the mail server.
// A flood of failures sends at most `mailsPerWindow` mails per window; the
// failures beyond that are counted and the next mail that goes out gives
// their number. A send that fails writes one log line and is not retried.
// With mail off (IMailer::IsEnabled false) each failure writes its log line
// (FailureLogLine) instead, within the same limit, from the same thread.
// Thread-safe, except that Start and Stop are called from one thread.
class FailureNotifier final : public http::Background {
 public:
  using Clock = MailThrottle::Clock;

  struct Options {
    std::size_t mailsPerWindow = 10;
    Clock::duration window = std::chrono::minutes(1);
    // Admitted mails waiting while one is being sent; more are skipped.
    std::size_t queueLimit = 10;
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    // Where a failed send is reported (one line, its error message), and a
    // failure when mail is off.
    std::function<void(std::string_view)> logLine;  // empty: the process logger
  };

  FailureNotifier();
  explicit FailureNotifier(Options options);
  // Stop.
  ~FailureNotifier() override;
  FailureNotifier(const FailureNotifier&) = delete;
  FailureNotifier& operator=(const FailureNotifier&) = delete;

  // Starts the sending thread; mails queued before are sent then.
  void Start() override;
  // Waits for the mail being sent (bounded by the mailer's time limits) and
  // drops those still queued.
  void Stop() override;

  // Queues the mail about failure (`code`, `message`) to `to` through `mailer`,
  // or counts it as skipped when the limit is reached. Never blocks on the mail server.
  void Notify(std::shared_ptr<interfaces::IMailer> mailer, std::string to, std::string subject,
              int code, std::string message);

  // For tests: waits until no mail is queued or being sent; false on time-out.
  bool WaitIdle(std::chrono::milliseconds timeout);
  // An orderly stop: the queued mails get until `deadline` to go out.
  bool Drain(std::chrono::steady_clock::time_point deadline) override;

  // Mails that went out, failures held back by the limit (skipped), and
  // sends that failed, since start.
  struct Figures {
    std::uint64_t sent = 0;
    std::uint64_t heldBack = 0;
    std::uint64_t failed = 0;
  };
  Figures Counts() const;

 private:
  struct Job {
    std::shared_ptr<interfaces::IMailer> mailer;
    std::string to;
    std::string subject;
    int code = 0;
    std::string message;
  };

  void Run();

  Options options_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  MailThrottle throttle_;
  std::deque<Job> queue_;
  bool sending_ = false;
  bool stopping_ = false;
  Figures figures_;  // guarded by mutex_
  std::thread worker_;
};

}  // namespace server
