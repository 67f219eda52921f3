// The throttle window, the mail body and the background sending of failure mails.
#include "internal/server/failure_notifier.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "internal/server/mail_throttle.hpp"
#include "tests/support/recording_mailer.hpp"

namespace server {
namespace {

using namespace std::chrono_literals;
using testsupport::RecordingMailer;
using Clock = MailThrottle::Clock;

TEST(MailThrottleTest, AdmitsAtMostTheLimitPerSlidingWindow) {
  MailThrottle throttle(3, 60s);
  const Clock::time_point t0{};
  const struct {
    Clock::duration at;
    bool admitted;
  } steps[] = {
      {0s, true},   {1s, true},  {2s, true},   {3s, false},  // fourth within a minute
      {59s, false},                                          // the first is still inside the window
      {60s, true},                                           // the first has left it
      {61s, true},  {62s, true}, {63s, false},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(throttle.Admit(t0 + step.at), step.admitted)
        << std::chrono::duration_cast<std::chrono::seconds>(step.at).count() << "s";
  }
  EXPECT_EQ(throttle.TakeSkipped(), 3u);
  EXPECT_EQ(throttle.TakeSkipped(), 0u);
  throttle.ReturnSkipped(2);
  throttle.Skip();
  EXPECT_EQ(throttle.TakeSkipped(), 3u);
}

TEST(FailureMailBodyTest, HasTheCodeTheTextAndTheSkippedCount) {
  EXPECT_EQ(FailureMailBody(500, "db is down", 0), "Код: 500\r\nТекст: db is down");
  EXPECT_EQ(FailureMailBody(413, "Request Entity Too Large", 0),
            "Код: 413\r\nТекст: Request Entity Too Large");
  EXPECT_EQ(FailureMailBody(500, "x", 7),
            "Код: 500\r\nТекст: x\r\n\r\nНе отправлено писем о других ошибках из-за "
            "ограничения частоты: 7");
}

// A notifier on a clock the test moves, logging into a list.
struct NotifierFixture : ::testing::Test {
  NotifierFixture() {
    FailureNotifier::Options options;
    options.now = [this] {
      std::lock_guard lock(mutex);
      return now;
    };
    options.logLine = [this](std::string_view line) {
      std::lock_guard lock(mutex);
      logLines.emplace_back(line);
    };
    notifier = std::make_unique<FailureNotifier>(std::move(options));
    notifier->Start();
  }
  void Advance(Clock::duration d) {
    std::lock_guard lock(mutex);
    now += d;
  }
  void Notify(int code, std::string message) {
    notifier->Notify(mailer, "admin@example.test", "subject", code, std::move(message));
  }
  std::vector<std::string> Logged() {
    std::lock_guard lock(mutex);
    return logLines;
  }

  std::mutex mutex;
  Clock::time_point now{};
  std::vector<std::string> logLines;
  std::shared_ptr<RecordingMailer> mailer = std::make_shared<RecordingMailer>();
  std::unique_ptr<FailureNotifier> notifier;
};

TEST_F(NotifierFixture, SendsTheMailInTheBackground) {
  Notify(500, "db is down");
  ASSERT_TRUE(notifier->WaitIdle(5s));
  const auto mails = mailer->Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].to, "admin@example.test");
  EXPECT_EQ(mails[0].subject, "subject");
  EXPECT_EQ(mails[0].text, "Код: 500\r\nТекст: db is down");
  EXPECT_TRUE(Logged().empty());
}

TEST_F(NotifierFixture, AFloodSendsTenAMinuteAndReportsTheRest) {
  for (int i = 0; i < 25; ++i) {
    Notify(500, "failure " + std::to_string(i));
    ASSERT_TRUE(notifier->WaitIdle(5s));  // one at a time, so the queue limit plays no part
  }
  EXPECT_EQ(mailer->Mails().size(), 10u);

  Advance(60s);
  Notify(400, "Bad Request");
  ASSERT_TRUE(notifier->WaitIdle(5s));
  auto mails = mailer->Mails();
  ASSERT_EQ(mails.size(), 11u);
  EXPECT_EQ(mails[9].text, "Код: 500\r\nТекст: failure 9");
  EXPECT_EQ(mails[10].text,
            "Код: 400\r\nТекст: Bad Request\r\n\r\nНе отправлено писем о других ошибках из-за "
            "ограничения частоты: 15");

  // The count starts again after it has been reported.
  Notify(500, "later");
  ASSERT_TRUE(notifier->WaitIdle(5s));
  EXPECT_EQ(mailer->Mails().back().text, "Код: 500\r\nТекст: later");
}

// With mail off each failure leaves one line instead, within the same limit.
TEST_F(NotifierFixture, WithMailOffEachFailureIsOneLogLine) {
  mailer->SwitchOff();
  for (int i = 0; i < 12; ++i) {
    Notify(500, "failure " + std::to_string(i) + "\nsecond line");
    ASSERT_TRUE(notifier->WaitIdle(5s));
  }
  Advance(60s);
  Notify(431, "Request Header Fields Too Large");
  ASSERT_TRUE(notifier->WaitIdle(5s));
  EXPECT_TRUE(mailer->Mails().empty());
  const auto lines = Logged();
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[0], "failure 500: failure 0 second line");
  EXPECT_EQ(lines[10],
            "failure 431: Request Header Fields Too Large (2 failures before it held back by the "
            "rate limit)");
}

TEST_F(NotifierFixture, FailedSendIsLoggedOnceAndKeepsTheSkippedCount) {
  for (int i = 0; i < 11; ++i) {  // the eleventh is skipped
    Notify(500, "x");
    ASSERT_TRUE(notifier->WaitIdle(5s));
  }
  mailer->FailWith("smtp: dial localhost:1: Connection refused");
  Advance(60s);
  Notify(500, "first try");
  ASSERT_TRUE(notifier->WaitIdle(5s));
  EXPECT_EQ(Logged(), std::vector<std::string>{"smtp: dial localhost:1: Connection refused"});

  // The mail with the count did not go out, so the next one carries it.
  mailer->FailWith("");
  Notify(500, "second try");
  ASSERT_TRUE(notifier->WaitIdle(5s));
  EXPECT_EQ(mailer->Mails().back().text,
            "Код: 500\r\nТекст: second try\r\n\r\nНе отправлено писем о других ошибках из-за "
            "ограничения частоты: 1");
}

TEST_F(NotifierFixture, NeverWaitsForASlowMailServer) {
  mailer->Hold(true);
  Notify(500, "in progress");
  ASSERT_TRUE(mailer->WaitStarted(1));
  // Nine more fill the window and the queue of ten takes them; Notify returns
  // at once although the mail server does not answer.
  for (int i = 0; i < 9; ++i) Notify(500, "queued");
  EXPECT_FALSE(notifier->WaitIdle(0ms));
  mailer->Hold(false);
  ASSERT_TRUE(notifier->WaitIdle(5s));
  EXPECT_EQ(mailer->Mails().size(), 10u);
}

// The sending thread is the application's to start; a failure before that
// waits for it instead of being lost.
TEST(FailureNotifierTest, MailsQueuedBeforeStartGoOutOnceStarted) {
  auto mailer = std::make_shared<RecordingMailer>();
  FailureNotifier notifier;
  notifier.Notify(mailer, "a@example.test", "s", 500, "early");
  EXPECT_FALSE(notifier.WaitIdle(0ms));
  notifier.Start();
  ASSERT_TRUE(notifier.WaitIdle(5s));
  ASSERT_EQ(mailer->Mails().size(), 1u);
  EXPECT_EQ(mailer->Mails()[0].text, "Код: 500\r\nТекст: early");
}

TEST(FailureNotifierTest, QueueLimitSkipsWhileTheServerHangs) {
  FailureNotifier::Options options;
  options.mailsPerWindow = 100;
  options.queueLimit = 2;
  auto mailer = std::make_shared<RecordingMailer>();
  FailureNotifier notifier(options);
  notifier.Start();
  mailer->Hold(true);
  notifier.Notify(mailer, "a@example.test", "s", 500, "sending");
  ASSERT_TRUE(mailer->WaitStarted(1));
  for (int i = 0; i < 5; ++i) notifier.Notify(mailer, "a@example.test", "s", 500, "more");
  mailer->Hold(false);
  ASSERT_TRUE(notifier.WaitIdle(5s));
  // The one in progress and two queued; the first to go out after the
  // skipping reports it.
  const auto mails = mailer->Mails();
  ASSERT_EQ(mails.size(), 3u);
  EXPECT_EQ(mails[0].text, "Код: 500\r\nТекст: sending");
  EXPECT_EQ(mails[1].text,
            "Код: 500\r\nТекст: more\r\n\r\nНе отправлено писем о других ошибках из-за "
            "ограничения частоты: 3");
  EXPECT_EQ(mails[2].text, "Код: 500\r\nТекст: more");
}

}  // namespace
}  // namespace server
