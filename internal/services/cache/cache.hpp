// The page cache: finished pages of the public site, shared by every request thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/interfaces/cache.hpp"
#include "internal/services/cache/page_store.hpp"
#include "lib/http/metrics/striped_counter.hpp"
#include "lib/http/static/read_mostly_lock.hpp"
#include "lib/view/value.hpp"

namespace services {

// Pages by key under a memory budget (least recently used out first, see
// PageStore), guarded by one readers-writer lock whose readers take only a
// slot of their own thread. Every operation is safe from any thread; the lock
// is held only for the single map operation, and pages that leave are
// released outside it. Values are shared: Get and FindPage hand out the
// stored pointers. Beside the pages it holds the generation's shared lists,
// and the builds in progress (one per key), which a second mutex guards; a
// hit never takes it.
class cache final : public interfaces::ICache {
 public:
  static constexpr std::size_t kDefaultBudget = 64 * 1024 * 1024;

  // A lockable view of the cache's lock whose lock and unlock take and
  // release the read lock. Valid while the cache lives.
  class ReadLocker {
   public:
    explicit ReadLocker(http::static_files::ReadMostlyLock& mutex) noexcept : mutex_(&mutex) {}
    void Lock() { mutex_->lock_shared(); }
    void Unlock() { mutex_->unlock_shared(); }
    // BasicLockable spelling, so std::lock_guard and friends accept it.
    void lock() { Lock(); }
    void unlock() { Unlock(); }

   private:
    http::static_files::ReadMostlyLock* mutex_;
  };

  // `budget`: the bytes the pages may hold together (PageStore counts them).
  explicit cache(std::size_t budget = kDefaultBudget) : pages_(budget) {}
  cache(const cache&) = delete;
  cache& operator=(const cache&) = delete;

  // Empties the pages and the lists and counts one flush. Values already
  // handed out stay alive for their holders.
  void FlushAll() override;
  // Takes the read lock only; no allocation on a hit or a miss.
  std::optional<view::ViewData> Get(std::string_view key) const override;
  // Stores or replaces the value under `key`, as a page without rendering.
  void Set(std::string key, view::ViewData value) override;
  std::uint64_t Generation() const override;
  // Stores only when no FlushAll happened since `generation` was read.
  void Set(std::string key, view::ViewData value, std::uint64_t generation) override;
  // Takes the read lock only; no allocation.
  interfaces::PagePtr FindPage(std::string_view key, std::time_t now) const override;
  error::Result<interfaces::PagePtr> GetOrBuildPage(
      std::string_view key, std::time_t now,
      const interfaces::Build<interfaces::PagePtr>& build) override;
  error::Result<interfaces::PreviewList> SharedAllPreview(
      const interfaces::Build<std::vector<models::ArticlePreview>>& read) override;
  error::Result<interfaces::TagList> SharedAllUsed(
      const interfaces::Build<std::vector<models::Tag>>& read) override;

  // Hits of FindPage are counted per thread, without a shared cache line;
  // misses (calls of GetOrBuildPage) and builds as they happen.
  interfaces::CacheFigures Figures() const override;

  // Callers now waiting for a build that another caller runs (for tests and
  // diagnostics).
  std::size_t Waiting() const noexcept { return waiting_.load(); }
  // The pages kept and the bytes counted for them.
  std::size_t Size() const;
  std::size_t Bytes() const;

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

  // A build in progress: the generation it started in and the outcome its
  // waiters get.
  template <class T>
  struct Flight {
    std::uint64_t generation;
    std::shared_future<error::Result<T>> outcome;
  };
  template <class T>
  using Flights = Map<Flight<T>>;

  // The value `find(key)` has (under the read lock), or the outcome of its
  // one build, kept with `keep(key, value, generation)`.
  template <class T, class Find, class Keep>
  error::Result<T> GetOrBuildIn(Flights<T>& flights, std::string_view key, Find&& find, Keep&& keep,
                                const interfaces::Build<T>& build);
  template <class T>
  error::Result<T> SharedList(Map<T>& lists, Flights<T>& flights, const interfaces::Build<T>& read);
  // Stores under the write lock when the generation is still `generation`.
  void Store(std::string_view key, interfaces::PagePtr page, std::uint64_t generation);

  PageStore pages_;
  mutable http::static_files::ReadMostlyLock mutex_;
  // The shared lists, each under one fixed key; guarded by mutex_ like the pages.
  Map<interfaces::PreviewList> previews_;
  Map<interfaces::TagList> usedTags_;
  // Builds in progress, guarded by flightsMutex_, which is taken before
  // mutex_ when both are needed.
  std::mutex flightsMutex_;
  Flights<interfaces::PagePtr> pageFlights_;
  Flights<interfaces::PreviewList> previewFlights_;
  Flights<interfaces::TagList> usedTagFlights_;
  std::atomic<std::size_t> waiting_{0};
  mutable http::metrics::StripedCounter hits_;
  std::atomic<std::uint64_t> misses_{0};
  std::atomic<std::uint64_t> builds_{0};
  // Written only under the write lock; read by Generation() without it.
  std::atomic<std::uint64_t> generation_{0};
};

}  // namespace services
