// Cost of one metrics sample: takes SAMPLES samples back to back and prints
// the CPU time per sample, the figures of the last one and this process's
// resident memory (now and at its peak), then the same for the netlink count
// alone, so runs with and without many sockets on the host can be compared.
// With OWN, the process first opens OWN TCP sockets of its own on loopback
// (connected pairs), which the sample counts one by one.
// Usage: metrics_sampler [SAMPLES [OWN]]
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "bench/cpu_seconds.hpp"
#include "lib/http/metrics/collector.hpp"
#include "lib/http/metrics/tcp_sockets.hpp"

namespace {

using bench::CpuSeconds;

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

// Connected pairs to a listener of our own, about `count` sockets; kept open until exit.
bool OpenOwnSockets(int count) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener, 4096) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return false;
  }
  for (int i = 1; i < count; i += 2) {
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    if (client < 0 || ::connect(client, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::accept(listener, nullptr, nullptr) < 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int samples = argc > 1 ? std::atoi(argv[1]) : 20;
  if (samples < 1) return 2;
  if (argc > 2) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    if (!OpenOwnSockets(std::atoi(argv[2]))) {
      std::perror("own sockets");
      return 1;
    }
  }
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
