// The metrics collector's sampling thread and published figures.
#include "lib/http/metrics/collector.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <thread>

namespace http::metrics {
namespace {

// The whole string is compared, because parsing it first would hide a change in key order or
// number format.
TEST(SampleJson, KeysInTheirFixedOrder) {
  Sample s;
  s.processCpu = 0.25;
  s.processRam = 123456789;
  s.processConns = 3;
  s.hostCpu = 12.5;
  s.hostRam = 8000000000ull;
  s.hostTotalRam = 16000000000ull;
  s.loadAvg = 0.75;
  s.hostConns = 42;
  EXPECT_EQ(
      SampleJson(s),
      R"({"pid":{"cpu":0.25,"ram":123456789,"conns":3},)"
      R"("os":{"cpu":12.5,"ram":8000000000,"total_ram":16000000000,"load_avg":0.75,"conns":42}})");
  Sample odd;
  odd.hostCpu = std::numeric_limits<double>::quiet_NaN();
  odd.loadAvg = std::numeric_limits<double>::infinity();
  // Still JSON: a figure that is no number is shown as 0.
  EXPECT_NO_THROW(boost::json::parse(SampleJson(odd)));
  // to_number converts from integer kinds too, so the check holds whether the zero is written as 0
  // or 0.0.
  EXPECT_EQ(boost::json::parse(SampleJson(odd)).at("os").at("cpu").to_number<double>(), 0.0);
}

TEST(ReadSample, ReadsThisProcessAndHost) {
  // One TCP socket of our own, listening on loopback.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  // The port stays 0, which lets the kernel pick a free one, so parallel runs do not collide.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(fd, 1), 0);

  std::optional<CpuTimes> previous;
  const Sample s = ReadSample(previous);
  ::close(fd);
  // The counters were handed back, ready to be the starting point of a next call.
  EXPECT_TRUE(previous.has_value());
  EXPECT_GT(s.processRam, 0u);
  EXPECT_GE(s.processConns, 1u);
  EXPECT_GE(s.hostConns, s.processConns);
  EXPECT_GT(s.hostTotalRam, 0u);
  EXPECT_GT(s.hostRam, 0u);
  EXPECT_LE(s.hostRam, s.hostTotalRam);
  EXPECT_GE(s.hostCpu, 0.0);
  EXPECT_LE(s.hostCpu, 100.0);
  EXPECT_GE(s.processCpu, 0.0);
  EXPECT_GE(s.loadAvg, 0.0);
}

TEST(Collector, SamplesAtOnceAndThenPeriodicallyOnceStarted) {
  Collector collector(std::chrono::milliseconds(5));
  // The first sample is taken by the constructor.
  EXPECT_GE(collector.Samples(), 1u);
  // Total memory is never 0 on a running host, so this tells a real sample from a default one.
  EXPECT_GT(collector.Latest().hostTotalRam, 0u);
  collector.Start();
  // The deadline only keeps a dead thread from hanging the test; at 5 ms per interval the two
  // further samples normally arrive far sooner.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (collector.Samples() < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_GE(collector.Samples(), 3u);
}

TEST(Collector, StopsPromptlyWhenDestroyed) {
  const auto start = std::chrono::steady_clock::now();
  {
    // With an hour between samples, only a stop request can end the wait in time; the 30 seconds
    // below are slack for a busy machine.
    Collector collector(std::chrono::hours(1));
    collector.Start();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

}  // namespace
}  // namespace http::metrics
