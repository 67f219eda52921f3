// The page cache: finished view data of the public pages, shared by every request thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/interfaces/cache.hpp"
#include "lib/view/value.hpp"

namespace services {

// An unbounded map from page key to view data, guarded by one readers-writer
// lock. Every operation is safe from any thread; the lock is held only for the
// single map operation. Values are shared: Get hands out the stored pointer.
// Beside the pages it holds the generation's shared lists, and the builds in
// progress (one per key), which a second mutex guards; a hit never takes it.
class cache final : public interfaces::ICache {
 public:
  // A lockable view of the cache's lock whose lock and unlock take and
  // release the read lock. Valid while the cache lives.
  class ReadLocker {
   public:
    explicit ReadLocker(std::shared_mutex& mutex) noexcept : mutex_(&mutex) {}
    void Lock() { mutex_->lock_shared(); }
    void Unlock() { mutex_->unlock_shared(); }
    // BasicLockable spelling, so std::lock_guard and friends accept it.
    void lock() { Lock(); }
    void unlock() { Unlock(); }

   private:
    std::shared_mutex* mutex_;
  };

  cache() = default;
  cache(const cache&) = delete;
  cache& operator=(const cache&) = delete;

  // Replaces the map with an empty one and counts one flush. Values already
  // handed out stay alive for their holders.
  void FlushAll() override;
  // Takes the read lock only; no allocation on a hit or a miss.
  std::optional<view::ViewData> Get(std::string_view key) const override;
  // Stores or replaces the value under `key`.
  void Set(std::string key, view::ViewData value) override;
  std::uint64_t Generation() const override;
  // Stores only when no FlushAll happened since `generation` was read.
  void Set(std::string key, view::ViewData value, std::uint64_t generation) override;
  error::Result<view::ViewData> GetOrBuild(std::string_view key,
                                           const interfaces::Build<view::ViewData>& build) override;
  error::Result<interfaces::PreviewList> SharedAllPreview(
      const interfaces::Build<std::vector<models::ArticlePreview>>& read) override;
  error::Result<interfaces::TagList> SharedAllUsed(
      const interfaces::Build<std::vector<models::Tag>>& read) override;

  // Callers now waiting for a build that another caller runs (for tests and
  // diagnostics).
  std::size_t Waiting() const noexcept { return waiting_.load(); }

  // The lock's own operations. Holding the write lock while calling any
  // operation above deadlocks; they exist for completeness.
  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }
  void RLock() { mutex_.lock_shared(); }
  void RUnlock() { mutex_.unlock_shared(); }
  bool TryLock() { return mutex_.try_lock(); }
  bool TryRLock() { return mutex_.try_lock_shared(); }
  ReadLocker RLocker() noexcept { return ReadLocker(mutex_); }

 private:
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept {
      return std::hash<std::string_view>{}(key);
    }
  };
  template <class T>
  using Map = std::unordered_map<std::string, T, KeyHash, std::equal_to<>>;
  using Data = Map<view::ViewData>;

  // A build in progress: the generation it started in and the outcome its
  // waiters get.
  template <class T>
  struct Flight {
    std::uint64_t generation;
    std::shared_future<error::Result<T>> outcome;
  };
  template <class T>
  using Flights = Map<Flight<T>>;

  // The value under `key` in `values`, or the outcome of its one build.
  template <class T>
  error::Result<T> GetOrBuildIn(Map<T>& values, Flights<T>& flights, std::string_view key,
                                const interfaces::Build<T>& build);

  Data data;
  mutable std::shared_mutex mutex_;
  // The shared lists, each under one fixed key; guarded by mutex_ like data.
  Map<interfaces::PreviewList> previews_;
  Map<interfaces::TagList> usedTags_;
  // Builds in progress, guarded by flightsMutex_, which is taken before
  // mutex_ when both are needed.
  std::mutex flightsMutex_;
  Flights<view::ViewData> pageFlights_;
  Flights<interfaces::PreviewList> previewFlights_;
  Flights<interfaces::TagList> usedTagFlights_;
  std::atomic<std::size_t> waiting_{0};
  // Written only under the write lock; read by Generation() without it.
  std::atomic<std::uint64_t> generation_{0};
};

}  // namespace services
