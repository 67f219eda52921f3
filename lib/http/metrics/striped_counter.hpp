// A counter that many threads add to at once, each on a cache line of its own.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace http::metrics {

// Add touches only the stripe of the calling thread, so counting on every
// request from every network thread shares no cache line and takes no lock;
// Total adds the stripes up (a moment's figure, not a snapshot). Thread-safe.
class StripedCounter {
 public:
  void Add(std::uint64_t n = 1) noexcept {
    stripes_[ThreadStripe()].value.fetch_add(n, std::memory_order_relaxed);
  }
  std::uint64_t Total() const noexcept {
    std::uint64_t total = 0;
    for (const Stripe& stripe : stripes_) total += stripe.value.load(std::memory_order_relaxed);
    return total;
  }

 private:
  static constexpr std::size_t kStripes = 16;
  struct alignas(64) Stripe {
    std::atomic<std::uint64_t> value{0};
  };

  static std::size_t ThreadStripe() noexcept {
    static std::atomic<std::size_t> next{0};
    thread_local const std::size_t stripe = next.fetch_add(1, std::memory_order_relaxed) % kStripes;
    return stripe;
  }

  std::array<Stripe, kStripes> stripes_;
};

}  // namespace http::metrics
