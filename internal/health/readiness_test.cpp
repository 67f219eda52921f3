// The readiness check asks the database at most once per interval and never
// lets a ping that hangs pass for an answer.
#include "internal/health/readiness.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

namespace health {
namespace {

using namespace std::chrono_literals;

// A database whose ping answers as told, can be held until released, and counts.
class FakeDatabase final : public interfaces::IDatabase {
 public:
  error::Result<void> Ping(const context::Context&) override {
    ++pings;
    entered.set_value();
    release.get_future().wait();
    if (up) return {};
    return error::Fail(std::string("Can't connect"));
  }
  interfaces::PoolFigures Figures() const override { return {}; }

  std::atomic<int> pings{0};
  std::atomic<bool> up{true};
  std::promise<void> entered;
  std::promise<void> release;
  void Rearm() {
    entered = {};
    release = {};
  }
};

class ReadinessTest : public testing::Test {
 protected:
  std::shared_ptr<FakeDatabase> database = std::make_shared<FakeDatabase>();
  Readiness::Clock::time_point now{};
  Readiness readiness{database, 1000ms, [this] { return now; }};

  // A ping that answers at once.
  bool CheckNow() {
    database->Rearm();
    database->release.set_value();
    return readiness.Check(context::Background{});
  }
};

TEST_F(ReadinessTest, OnePingPerIntervalAndItsOutcomeMeanwhile) {
  EXPECT_EQ(readiness.Known(), Readiness::State::Unknown);
  EXPECT_TRUE(CheckNow());
  EXPECT_EQ(readiness.Known(), Readiness::State::Ready);
  now += 999ms;
  EXPECT_TRUE(CheckNow());
  EXPECT_EQ(database->pings, 1);

  now += 1ms;
  database->up = false;
  EXPECT_EQ(readiness.Known(), Readiness::State::Unknown);
  EXPECT_FALSE(CheckNow());
  EXPECT_EQ(readiness.Known(), Readiness::State::NotReady);
  EXPECT_EQ(database->pings, 2);
}

TEST_F(ReadinessTest, AskersDuringAPingGetTheLastOutcomeUntilItRunsTooLong) {
  EXPECT_TRUE(CheckNow());
  now += 2s;
  database->Rearm();
  auto slow =
      std::async(std::launch::async, [&] { return readiness.Check(context::Background{}); });
  database->entered.get_future().wait();
  // Another asker does not ping again and does not wait.
  EXPECT_EQ(readiness.Known(), Readiness::State::Ready);
  EXPECT_TRUE(readiness.Check(context::Background{}));
  now += 1s;
  EXPECT_EQ(readiness.Known(), Readiness::State::NotReady);
  EXPECT_FALSE(readiness.Check(context::Background{}));
  database->release.set_value();
  EXPECT_TRUE(slow.get());
  EXPECT_EQ(database->pings, 2);
}

}  // namespace
}  // namespace health
