// Readers of the Linux /proc texts the metrics collector samples; pure functions over the text.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace http::metrics {

// The first "cpu" line of /proc/stat, in clock ticks.
struct CpuTimes {
  std::uint64_t busy = 0;   // everything but idle and iowait
  std::uint64_t total = 0;  // everything (guest time is already inside user and nice)
};
std::optional<CpuTimes> ParseProcStat(std::string_view text);

// Busy share of the interval between two /proc/stat readings, in percent;
// 0 when no time passed.
double BusyPercent(const CpuTimes& before, const CpuTimes& after);

// MemTotal and MemAvailable of /proc/meminfo, in bytes.
struct MemoryInfo {
  std::uint64_t total = 0;
  std::uint64_t available = 0;
};
std::optional<MemoryInfo> ParseMeminfo(std::string_view text);

// The one-minute figure of /proc/loadavg.
std::optional<double> ParseLoadAvg(std::string_view text);

// The first figure of /proc/uptime: seconds since boot.
std::optional<double> ParseUptime(std::string_view text);

// From /proc/<pid>/stat: user and system time and the start time, in clock ticks.
struct ProcessTimes {
  std::uint64_t user = 0;
  std::uint64_t system = 0;
  std::uint64_t start = 0;  // since boot
};
std::optional<ProcessTimes> ParseProcessStat(std::string_view text);

// The resident set of /proc/<pid>/statm, in pages.
std::optional<std::uint64_t> ParseStatmResident(std::string_view text);

// The TCP sockets of /proc/net/sockstat and sockstat6: the sockets in use
// (listening, connecting, connected, closing) of both families plus those in
// TIME_WAIT, the sockets /proc/net/tcp and tcp6 would list line by line.
std::optional<std::uint64_t> ParseSockstatTcp(std::string_view sockstat,
                                              std::string_view sockstat6);

// Average CPU use of a process since its start, in percent of one processor.
double AverageCpuPercent(const ProcessTimes& times, double uptime_seconds, long ticks_per_second);

}  // namespace http::metrics
