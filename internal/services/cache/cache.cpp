// Page cache operations; every map access is one short critical section.
#include "internal/services/cache/cache.hpp"

#include <mutex>
#include <utility>

namespace services {

void cache::FlushAll() {
  Data old;
  {
    std::unique_lock lock(mutex_);
    old.swap(data);
    generation_.fetch_add(1, std::memory_order_release);
  }
  // The old entries are released here, outside the lock, so readers are not
  // held up by the destruction of many view data maps.
}

std::optional<view::ViewData> cache::Get(std::string_view key) const {
  std::shared_lock lock(mutex_);
  if (auto it = data.find(key); it != data.end()) return it->second;
  return std::nullopt;
}

void cache::Set(std::string key, view::ViewData value) {
  // A replaced value is released after the lock, like the map in FlushAll.
  view::ViewData previous;
  std::unique_lock lock(mutex_);
  auto it = data.try_emplace(std::move(key)).first;
  previous = std::exchange(it->second, std::move(value));
}

std::uint64_t cache::Generation() const { return generation_.load(std::memory_order_acquire); }

void cache::Set(std::string key, view::ViewData value, std::uint64_t generation) {
  view::ViewData previous;
  {
    std::unique_lock lock(mutex_);
    if (generation_.load(std::memory_order_relaxed) != generation) return;
    auto it = data.try_emplace(std::move(key)).first;
    previous = std::exchange(it->second, std::move(value));
  }
}

}  // namespace services
