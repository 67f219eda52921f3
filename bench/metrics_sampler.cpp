// Cost of one metrics sample: takes SAMPLES samples back to back and prints
// the CPU time per sample, the figures of the last one and this process's
// resident memory (now and at its peak), then the same for the netlink count
// alone, so runs with and without many sockets on the host can be compared.
// Usage: metrics_sampler [SAMPLES]
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "lib/http/metrics/collector.hpp"
#include "lib/http/metrics/tcp_sockets.hpp"

namespace {

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A "VmRSS:" or "VmHWM:" line of /proc/self/status, in KiB.
long StatusKib(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == key) {
      long kib = 0;
      status >> kib;
      return kib;
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int samples = argc > 1 ? std::atoi(argv[1]) : 20;
  if (samples < 1) return 2;
  std::optional<http::metrics::CpuTimes> previous;
  http::metrics::ReadSample(previous);  // warms up the code paths and the allocator
  const long rssBefore = StatusKib("VmRSS:");
  const double start = CpuSeconds();
  http::metrics::Sample last;
  for (int i = 0; i < samples; ++i) last = http::metrics::ReadSample(previous);
  const double perSample = (CpuSeconds() - start) / samples;
  std::printf("samples %d  cpu per sample %.3f ms  host conns %llu  process conns %llu\n", samples,
              perSample * 1e3, static_cast<unsigned long long>(last.hostConns),
              static_cast<unsigned long long>(last.processConns));
  std::printf("rss before %ld KiB  after %ld KiB  peak %ld KiB\n", rssBefore, StatusKib("VmRSS:"),
              StatusKib("VmHWM:"));
  // The netlink dump that stands in when /proc/net/sockstat cannot be read.
  const double dumpStart = CpuSeconds();
  std::optional<std::uint64_t> dumped;
  for (int i = 0; i < samples; ++i) dumped = http::metrics::DumpHostTcpSockets();
  std::printf("netlink dump: cpu per count %.3f ms  host conns %lld  rss after %ld KiB\n",
              (CpuSeconds() - dumpStart) / samples * 1e3,
              dumped ? static_cast<long long>(*dumped) : -1LL, StatusKib("VmRSS:"));
  return 0;
}
