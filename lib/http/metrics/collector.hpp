// Samples the load of this process and of the host in the background.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "lib/http/background.hpp"
#include "lib/http/metrics/proc.hpp"

namespace http::metrics {

// One set of figures. A figure that could not be read stays 0.
struct Sample {
  double processCpu = 0;           // percent: average since the process started, divided by 10
  std::uint64_t processRam = 0;    // resident bytes
  std::uint64_t processConns = 0;  // TCP sockets (IPv4 and IPv6) the process holds
  double hostCpu = 0;         // percent of busy time of all processors since the previous sample
  std::uint64_t hostRam = 0;  // used bytes: total minus available
  std::uint64_t hostTotalRam = 0;  // bytes
  double loadAvg = 0;              // one-minute load average
  std::uint64_t hostConns = 0;     // TCP sockets of the host (its network namespace)
};

// The JSON object of the metrics page, keys in their fixed order:
// {"pid":{"cpu":..,"ram":..,"conns":..},"os":{"cpu":..,"ram":..,"total_ram":..,"load_avg":..,"conns":..}}
std::string SampleJson(const Sample& sample);

// Reads every figure from /proc now. `previous` holds the host CPU counters of
// the last call and is updated; on the first call the share since boot is used.
Sample ReadSample(std::optional<CpuTimes>& previous);

// Takes a sample at construction and, once started, one every `interval` on a
// thread of its own until stopped or destroyed. Thread-safe: Latest may be
// called from any thread.
class Collector final : public Background {
 public:
  explicit Collector(std::chrono::milliseconds interval = std::chrono::seconds(3));
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  void Start() override;
  void Stop() override;

  // A copy of the latest figures.
  Sample Latest() const;
  // How many samples were taken so far (for tests).
  std::uint64_t Samples() const noexcept { return samples_.load(); }

 private:
  void Publish(const Sample& sample);
  void Run(std::stop_token stop);

  const std::chrono::milliseconds interval_;
  std::optional<CpuTimes> previousCpu_;  // used by the sampling thread only

  // Each figure is published on its own; the mutex keeps one copy (or one
  // publication) from interleaving with another.
  mutable std::mutex publishMutex_;
  std::atomic<double> processCpu_{0};
  std::atomic<std::uint64_t> processRam_{0};
  std::atomic<std::uint64_t> processConns_{0};
  std::atomic<double> hostCpu_{0};
  std::atomic<std::uint64_t> hostRam_{0};
  std::atomic<std::uint64_t> hostTotalRam_{0};
  std::atomic<double> loadAvg_{0};
  std::atomic<std::uint64_t> hostConns_{0};
  std::atomic<std::uint64_t> samples_{0};

  std::mutex waitMutex_;
  std::condition_variable_any wake_;
  std::jthread thread_;  // last member: stopped and joined first
};

}  // namespace http::metrics
