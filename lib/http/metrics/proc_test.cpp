// Parsing of the /proc files the metrics are read from.
#include "lib/http/metrics/proc.hpp"

#include <gtest/gtest.h>

namespace http::metrics {
namespace {

TEST(Proc, ParsesProcStat) {
  const auto times = ParseProcStat(
      "cpu  100 20 30 400 50 6 7 8 9 10\n"
      "cpu0 1 2 3 4 5 6 7 8 9 10\n"
      "intr 12345\n");
  ASSERT_TRUE(times);
  // Guest time is already inside user and nice, so only the first eight count.
  EXPECT_EQ(times->total, 100u + 20 + 30 + 400 + 50 + 6 + 7 + 8);
  EXPECT_EQ(times->busy, 100u + 20 + 30 + 6 + 7 + 8);
  EXPECT_FALSE(ParseProcStat("intr 1\n"));
  EXPECT_FALSE(ParseProcStat("cpu  1 x 3\n"));
  EXPECT_FALSE(ParseProcStat(""));
}

TEST(Proc, BusyPercentBetweenReadings) {
  EXPECT_DOUBLE_EQ(BusyPercent({100, 1000}, {150, 1200}), 25.0);
  EXPECT_DOUBLE_EQ(BusyPercent({100, 1000}, {100, 1000}), 0.0);
  // A counter that went backwards (another host's figures, a reset) is no figure.
  EXPECT_DOUBLE_EQ(BusyPercent({100, 1000}, {90, 1200}), 0.0);
  EXPECT_DOUBLE_EQ(BusyPercent({}, {500, 1000}), 50.0);
}

TEST(Proc, ParsesMeminfo) {
  const auto memory = ParseMeminfo(
      "MemTotal:       16318480 kB\n"
      "MemFree:         1234567 kB\n"
      "MemAvailable:    8159240 kB\n"
      "Buffers:          100000 kB\n");
  ASSERT_TRUE(memory);
  EXPECT_EQ(memory->total, 16318480ull * 1024);
  EXPECT_EQ(memory->available, 8159240ull * 1024);
  EXPECT_FALSE(ParseMeminfo("MemTotal: 1 kB\n"));
  EXPECT_FALSE(ParseMeminfo("MemTotal: x kB\nMemAvailable: 1 kB\n"));
}

TEST(Proc, ParsesTheSmallFiles) {
  EXPECT_EQ(ParseLoadAvg("0.52 0.58 0.59 1/467 12345\n"), 0.52);
  EXPECT_FALSE(ParseLoadAvg(""));
  EXPECT_EQ(ParseUptime("12345.67 98765.43\n"), 12345.67);
  EXPECT_EQ(ParseStatmResident("5000 1200 300 10 0 900 0\n"), 1200u);
  EXPECT_FALSE(ParseStatmResident("5000\n"));
}

TEST(Proc, ParsesProcessStatWithAnAwkwardName) {
  // The name may hold blanks and ")"; the fields start after the last ")".
  const auto times = ParseProcessStat(
      "4242 (my (odd) app) S 1 4242 4242 0 -1 4194560 1000 0 0 0 "
      "250 75 0 0 20 0 9 0 123456 1000000 300 18446744073709551615\n");
  ASSERT_TRUE(times);
  EXPECT_EQ(times->user, 250u);
  EXPECT_EQ(times->system, 75u);
  EXPECT_EQ(times->start, 123456u);
  EXPECT_FALSE(ParseProcessStat("4242 (short) S 1 2 3\n"));
  EXPECT_FALSE(ParseProcessStat("no parenthesis"));
}

TEST(Proc, AverageCpuSinceStart) {
  // 300 ticks of CPU over the 10 s since the start at 100 Hz: 30 %.
  EXPECT_DOUBLE_EQ(AverageCpuPercent({200, 100, 1000}, 20.0, 100), 30.0);
  EXPECT_DOUBLE_EQ(AverageCpuPercent({200, 100, 1000}, 10.0, 100), 0.0);
  EXPECT_DOUBLE_EQ(AverageCpuPercent({200, 100, 1000}, 20.0, 0), 0.0);
}

TEST(Proc, SockstatTcpSockets) {
  constexpr std::string_view kSockstat =
      "sockets: used 26\n"
      "TCP: inuse 10 orphan 1 tw 30210 alloc 12 mem 339\n"
      "UDP: inuse 3 mem 256\n";
  constexpr std::string_view kSockstat6 = "TCP6: inuse 4\nUDP6: inuse 2\n";
  EXPECT_EQ(ParseSockstatTcp(kSockstat, kSockstat6), 10u + 30210u + 4u);
  EXPECT_FALSE(ParseSockstatTcp("sockets: used 26\nUDP: inuse 3\n", kSockstat6));
  EXPECT_FALSE(ParseSockstatTcp("TCP: inuse 10 orphan 1 alloc 12\n", kSockstat6));
  EXPECT_FALSE(ParseSockstatTcp("TCP: inuse x tw 1\n", kSockstat6));
  EXPECT_FALSE(ParseSockstatTcp(kSockstat, ""));
}

}  // namespace
}  // namespace http::metrics
