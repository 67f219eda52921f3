#include "internal/services/cache/page_store.hpp"

#include <utility>

namespace services {

const interfaces::PagePtr* PageStore::Find(std::string_view key) const noexcept {
  auto it = slots_.find(key);
  if (it == slots_.end()) return nullptr;
  const std::uint64_t mark = clock_.load(std::memory_order_relaxed) + 1;
  // Read first: a page used again before anything new was stored costs no write.
  if (it->second.used.load(std::memory_order_relaxed) != mark) {
    it->second.used.store(mark, std::memory_order_relaxed);
  }
  return &it->second.page;
}

PageStore::Entry PageStore::Prepare(std::string_view key, interfaces::PagePtr page) {
  // A map only to make the node (a node handle comes from a map); the key, the node and
  // the small bucket array this map allocates on its first insert are made here, unlocked.
  Slots maker;
  auto made = maker.try_emplace(std::string(key)).first;
  made->second.bytes = page->Bytes() + key.size() + kEntryOverhead;
  made->second.page = std::move(page);
  Entry entry;
  entry.node = maker.extract(made);
  entry.place.push_back(nullptr);
  return entry;
}

void PageStore::Put(Entry entry, std::vector<interfaces::PagePtr>& released) {
  const std::uint64_t now = clock_.fetch_add(1, std::memory_order_relaxed) + 1;
  if (auto it = slots_.find(entry.node.key()); it != slots_.end()) Erase(it, released);
  const std::size_t bytes = entry.node.mapped().bytes;
  if (bytes > budget_) {
    released.push_back(std::move(entry.node.mapped().page));
    return;
  }
  auto placed = slots_.insert(std::move(entry.node)).position;
  Slot& slot = placed->second;
  slot.used.store(now, std::memory_order_relaxed);
  slot.queued = now;
  entry.place.front() = &*placed;
  slot.position = entry.place.begin();
  queue_.splice(queue_.end(), entry.place);
  bytes_ += bytes;
  Evict(&*placed, released);
}

void PageStore::Evict(const Slots::value_type* keep, std::vector<interfaces::PagePtr>& released) {
  // Ends: the kept page alone fits the budget, and every other page moves
  // to the back at most once before it can go.
  while (bytes_ > budget_) {
    Slots::value_type* oldest = queue_.front();
    Slot& slot = oldest->second;
    if (oldest == keep || slot.used.load(std::memory_order_relaxed) > slot.queued) {
      slot.queued = clock_.load(std::memory_order_relaxed);
      slot.used.store(slot.queued, std::memory_order_relaxed);
      queue_.splice(queue_.end(), queue_, queue_.begin());
      continue;
    }
    Erase(slots_.find(oldest->first), released);
  }
}

void PageStore::Erase(Slots::iterator it, std::vector<interfaces::PagePtr>& released) {
  bytes_ -= it->second.bytes;
  released.push_back(std::move(it->second.page));
  queue_.erase(it->second.position);
  slots_.erase(it);
}

void PageStore::Clear(std::vector<interfaces::PagePtr>& released) {
  released.reserve(released.size() + slots_.size());
  for (auto& [key, slot] : slots_) released.push_back(std::move(slot.page));
  slots_.clear();
  queue_.clear();
  bytes_ = 0;
}

}  // namespace services
