// The cache's pages under a memory budget, least recently used out first.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/interfaces/cache.hpp"

namespace services {

// Pages by key, with the bytes they hold counted against `budget`. Not locked
// itself: Find may run under a shared lock alongside other Finds (it only
// marks the page used, with a relaxed atomic store that hot pages skip), every
// other operation under an exclusive one.
//
// Eviction is the CLOCK approximation of least recently used: pages wait in
// the order they were stored; the oldest goes unless it was used since it
// took its place, in which case it moves to the back once. A hit so writes
// nothing to memory shared with other threads while no page is stored.
class PageStore {
 public:
  // Each entry's own overhead beyond its page and key: map and list nodes.
  static constexpr std::size_t kEntryOverhead = 160;

  explicit PageStore(std::size_t budget) noexcept : budget_(budget) {}
  PageStore(const PageStore&) = delete;
  PageStore& operator=(const PageStore&) = delete;

  class Entry;

  // The page under `key` (null when none), marked used.
  const interfaces::PagePtr* Find(std::string_view key) const noexcept;
  // `page` under `key` in the nodes that will hold it, made without any lock
  // (it touches no store) so that Put need not allocate under one.
  static Entry Prepare(std::string_view key, interfaces::PagePtr page);
  // Stores or replaces the entry's page under its key, then drops the least
  // recently used pages until the budget holds again; a page larger than the
  // whole budget is not kept. Pages that leave go to `released`, for the
  // caller to let go of outside its lock. Allocates only when the map grows
  // or a page leaves.
  void Put(Entry entry, std::vector<interfaces::PagePtr>& released);
  // Moves every page to `released` and forgets them.
  void Clear(std::vector<interfaces::PagePtr>& released);

  std::size_t Bytes() const noexcept { return bytes_; }
  std::size_t Size() const noexcept { return slots_.size(); }
  std::size_t Budget() const noexcept { return budget_; }

 private:
  struct Slot;
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept {
      return std::hash<std::string_view>{}(key);
    }
  };
  using Slots = std::unordered_map<std::string, Slot, KeyHash, std::equal_to<>>;
  // Map nodes never move, so the queue holds pointers to them.
  using Queue = std::list<Slots::value_type*>;
  struct Slot {
    interfaces::PagePtr page;
    std::size_t bytes = 0;
    // The clock (plus one) when the page was last used, and the clock when
    // it took its place in the queue: used > queued means used since.
    mutable std::atomic<std::uint64_t> used{0};
    std::uint64_t queued = 0;
    Queue::iterator position;
  };

  void Evict(const Slots::value_type* keep, std::vector<interfaces::PagePtr>& released);
  void Erase(Slots::iterator it, std::vector<interfaces::PagePtr>& released);

  const std::size_t budget_;
  std::size_t bytes_ = 0;
  // Advances with every Put, so "used since queued" needs no time source.
  std::atomic<std::uint64_t> clock_{1};
  Slots slots_;
  Queue queue_;  // oldest first

 public:
  class Entry {
    friend class PageStore;
    Slots::node_type node;
    Queue place;  // one element, spliced into the queue by Put
  };
};

}  // namespace services
