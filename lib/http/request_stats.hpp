// Counts of the requests a server answered: by route and status class, durations, 304s.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace http {

// Upper bounds of the request-duration histogram, in seconds; a last bucket
// takes what is longer.
inline constexpr std::array<double, 16> kDurationBounds = {
    0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
    0.05,   0.1,     0.25,   0.5,   1,      2.5,   5,    10};

// Status classes 1xx to 5xx; a status outside 100-599 counts as 5xx.
inline constexpr std::size_t kStatusClasses = 5;

// The counts added up over every network thread at one moment.
struct RequestStats {
  // What each row of byClass counts: the entries of the route table (a
  // route's pattern, a step's label), then "unmatched" (no entry answered:
  // no route, 405, an unknown method) and "unreadable" (refused before the
  // table: a head or body the server could not read, too many bodies).
  std::vector<std::string> labels;
  std::vector<std::array<std::uint64_t, kStatusClasses>> byClass;
  // Requests per duration bucket (not cumulative), kDurationBounds then beyond.
  std::array<std::uint64_t, kDurationBounds.size() + 1> buckets{};
  std::uint64_t requests = 0;
  double seconds = 0;  // the durations added up
  std::uint64_t notModified = 0;
};

// The counts of one network thread. Only that thread writes them, so a count
// is a relaxed load and store with no lock and no contended cache line; any
// thread may read them.
class RequestCounts {
 public:
  // Sized for `labels` rows; call before the thread starts counting.
  void Reset(std::size_t labels);
  // One answered request: its row, its status and how long it took.
  void Count(std::size_t label, int status, std::uint64_t nanoseconds) noexcept;
  // Adds these counts to `total`, whose rows are sized already.
  void AddTo(RequestStats& total) const;

 private:
  static void Bump(std::atomic<std::uint64_t>& counter, std::uint64_t by = 1) noexcept {
    counter.store(counter.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
  }

  std::size_t labels_ = 0;
  std::unique_ptr<std::atomic<std::uint64_t>[]> byClass_;
  std::array<std::atomic<std::uint64_t>, kDurationBounds.size() + 1> buckets_{};
  std::atomic<std::uint64_t> nanoseconds_{0};
  std::atomic<std::uint64_t> notModified_{0};
};

}  // namespace http
