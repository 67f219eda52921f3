// The page cache: finished view data of the public pages, shared by every request thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "internal/interfaces/cache.hpp"
#include "lib/view/value.hpp"

namespace services {

// An unbounded map from page key to view data, guarded by one readers-writer
// lock. Every operation is safe from any thread; the lock is held only for the
// single map operation. Values are shared: Get hands out the stored pointer.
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
  using Data = std::unordered_map<std::string, view::ViewData, KeyHash, std::equal_to<>>;

  Data data;
  mutable std::shared_mutex mutex_;
  // Written only under the write lock; read by Generation() without it.
  std::atomic<std::uint64_t> generation_{0};
};

}  // namespace services
