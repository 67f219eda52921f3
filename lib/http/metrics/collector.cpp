// Sampling /proc and publishing the figures.
#include "lib/http/metrics/collector.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include <fmt/format.h>

#include "lib/http/metrics/tcp_sockets.hpp"
#include "lib/posix/descriptor.hpp"

namespace http::metrics {
namespace {

// The whole of a small /proc file (they report a size of 0, so read until the end).
std::optional<std::string> ReadProcFile(const char* path) {
  const posix::Descriptor fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) return std::nullopt;
  std::string text;
  char buffer[8192];
  while (true) {
    const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    // A signal can interrupt the read before any byte arrives; that calls for a retry, not a
    // failure.
    if (n < 0 && errno == EINTR) continue;
    // Text gathered by earlier reads is dropped, so the caller gets the whole file or nothing.
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// fmt's shortest form is valid JSON for every finite value.
void AppendNumber(std::string& out, double value) {
  // JSON has no NaN or infinity, so such a value is written as 0.
  fmt::format_to(std::back_inserter(out), "{}", std::isfinite(value) ? value : 0.0);
}
void AppendNumber(std::string& out, std::uint64_t value) {
  fmt::format_to(std::back_inserter(out), "{}", value);
}

}  // namespace

std::string SampleJson(const Sample& s) {
  std::string out;
  out.reserve(200);
  out += "{\"pid\":{\"cpu\":";
  AppendNumber(out, s.processCpu);
  out += ",\"ram\":";
  AppendNumber(out, s.processRam);
  out += ",\"conns\":";
  AppendNumber(out, s.processConns);
  out += "},\"os\":{\"cpu\":";
  AppendNumber(out, s.hostCpu);
  out += ",\"ram\":";
  AppendNumber(out, s.hostRam);
  out += ",\"total_ram\":";
  AppendNumber(out, s.hostTotalRam);
  out += ",\"load_avg\":";
  AppendNumber(out, s.loadAvg);
  out += ",\"conns\":";
  AppendNumber(out, s.hostConns);
  out += "}}";
  return out;
}

// Each source is read and parsed by itself, so one that fails leaves its own figures at 0 and does
// not stop the others.
Sample ReadSample(std::optional<CpuTimes>& previous) {
  Sample s;
  const long ticks = ::sysconf(_SC_CLK_TCK);
  const long page = ::sysconf(_SC_PAGESIZE);

  auto self = ReadProcFile("/proc/self/stat");
  auto uptime = ReadProcFile("/proc/uptime");
  if (self && uptime) {
    auto times = ParseProcessStat(*self);
    auto seconds = ParseUptime(*uptime);
    // A process that kept one processor half busy since its start averages 50 percent, which is
    // stored as 5.
    if (times && seconds) s.processCpu = AverageCpuPercent(*times, *seconds, ticks) / 10;
  }
  if (auto statm = ReadProcFile("/proc/self/statm")) {
    if (auto pages = ParseStatmResident(*statm); pages && page > 0) {
      // statm counts pages: 2500 resident pages of 4096 bytes give 10240000 bytes.
      s.processRam = *pages * static_cast<std::uint64_t>(page);
    }
  }
  s.processConns = CountProcessTcpSockets();

  if (auto stat = ReadProcFile("/proc/stat")) {
    if (auto now = ParseProcStat(*stat)) {
      s.hostCpu = BusyPercent(previous.value_or(CpuTimes{}), *now);
      // Replaced only after a good parse: if /proc/stat fails once, the next share spans both
      // intervals.
      previous = now;
    }
  }
  if (auto meminfo = ReadProcFile("/proc/meminfo")) {
    if (auto memory = ParseMeminfo(*meminfo)) {
      s.hostTotalRam = memory->total;
      // The subtraction is unsigned and would wrap to a huge figure if available exceeded total.
      s.hostRam = memory->total > memory->available ? memory->total - memory->available : 0;
    }
  }
  if (auto loadavg = ReadProcFile("/proc/loadavg")) s.loadAvg = ParseLoadAvg(*loadavg).value_or(0);
  s.hostConns = CountHostTcpSockets().value_or(0);
  return s;
}

Collector::Collector(std::chrono::milliseconds interval) : interval_(interval) {
  // The first sample is there before the first request can ask for it.
  Publish(ReadSample(previousCpu_));
  thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

// The interval runs from the end of one sample to the start of the next, so the time spent
// sampling adds to the period.
void Collector::Run(std::stop_token stop) {
  std::unique_lock lock(waitMutex_);
  while (true) {
    // Wakes early only when the destructor asks the thread to stop.
    wake_.wait_for(lock, stop, interval_, [] { return false; });
    // The constant predicate makes wait_for return false on a timeout and on a stop alike, so the
    // token has to be asked.
    if (stop.stop_requested()) return;
    Publish(ReadSample(previousCpu_));
  }
}

void Collector::Publish(const Sample& s) {
  std::lock_guard lock(publishMutex_);
  processCpu_.store(s.processCpu);
  processRam_.store(s.processRam);
  processConns_.store(s.processConns);
  hostCpu_.store(s.hostCpu);
  hostRam_.store(s.hostRam);
  hostTotalRam_.store(s.hostTotalRam);
  loadAvg_.store(s.loadAvg);
  hostConns_.store(s.hostConns);
  // Counted last and under the lock: whoever sees Samples() reach n gets the n-th sample or a
  // later one from Latest().
  samples_.fetch_add(1);
}

Sample Collector::Latest() const {
  std::lock_guard lock(publishMutex_);
  // Filled by position, so the order must follow Sample's members; neighbours share types, and a
  // swap would still compile.
  return Sample{processCpu_.load(), processRam_.load(),   processConns_.load(), hostCpu_.load(),
                hostRam_.load(),    hostTotalRam_.load(), loadAvg_.load(),      hostConns_.load()};
}

}  // namespace http::metrics
