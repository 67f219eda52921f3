/*
 * Keeps counters of answered requests and sums them on demand. Reset sizes the table, Count files
 * a request by row, status class and duration, and AddTo adds the numbers to a total. Its relaxed
 * reads may catch a request half counted.
 */
#include "lib/http/request_stats.hpp"

namespace http {
namespace {

// The bounds in nanoseconds, so counting compares integers.
constexpr std::array<std::uint64_t, kDurationBounds.size()> BoundsInNanoseconds() {
  std::array<std::uint64_t, kDurationBounds.size()> bounds{};
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    // Adding 0.5 before the truncating cast rounds to the nearest integer: 0.00025 s becomes
    // 250000.
    bounds[i] = static_cast<std::uint64_t>(kDurationBounds[i] * 1e9 + 0.5);
  }
  return bounds;
}
constexpr auto kBoundsInNanoseconds = BoundsInNanoseconds();

}  // namespace

void RequestCounts::Reset(std::size_t labels) {
  labels_ = labels;
  byClass_ = std::make_unique<std::atomic<std::uint64_t>[]>(labels * kStatusClasses);
  for (std::size_t i = 0; i < labels * kStatusClasses; ++i) byClass_[i].store(0);
  for (auto& bucket : buckets_) bucket.store(0);
  nanoseconds_.store(0);
  notModified_.store(0);
}

void RequestCounts::Count(std::size_t label, int status, std::uint64_t nanoseconds) noexcept {
  if (label >= labels_) return;
  const std::size_t statusClass = status >= 100 && status < 600 ? status / 100 - 1 : 4;
  // Rows lie end to end: label 2 with status 404 is cell 2 * 5 + 3 = 13.
  Bump(byClass_[label * kStatusClasses + statusClass]);
  std::size_t bucket = 0;
  // Bounds are inclusive: 100000 ns stays in bucket 0, 100001 goes to bucket 1, and anything over
  // 10 s ends in the extra bucket 16.
  while (bucket < kBoundsInNanoseconds.size() && nanoseconds > kBoundsInNanoseconds[bucket]) {
    ++bucket;
  }
  Bump(buckets_[bucket]);
  Bump(nanoseconds_, nanoseconds);
  if (status == 304) Bump(notModified_);
}

void RequestCounts::AddTo(RequestStats& total) const {
  for (std::size_t label = 0; label < labels_ && label < total.byClass.size(); ++label) {
    for (std::size_t c = 0; c < kStatusClasses; ++c) {
      total.byClass[label][c] +=
          byClass_[label * kStatusClasses + c].load(std::memory_order_relaxed);
    }
  }
  for (std::size_t i = 0; i < buckets_.size(); ++i) {
    const std::uint64_t n = buckets_[i].load(std::memory_order_relaxed);
    total.buckets[i] += n;
    // Count puts a request in exactly one bucket, so the buckets add up to the number of requests.
    total.requests += n;
  }
  total.seconds += static_cast<double>(nanoseconds_.load(std::memory_order_relaxed)) / 1e9;
  total.notModified += notModified_.load(std::memory_order_relaxed);
}

}  // namespace http
