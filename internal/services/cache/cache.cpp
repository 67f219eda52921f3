// Page cache operations; every map access is one short critical section.
#include "internal/services/cache/cache.hpp"

#include <exception>
#include <memory>
#include <utility>

namespace services {

namespace {

// The one key under which each shared list is stored.
constexpr std::string_view kListKey = "";

// Wraps a list read so its result is stored once and shared.
template <class Item>
interfaces::Build<std::shared_ptr<const std::vector<Item>>> Shared(
    const interfaces::Build<std::vector<Item>>& read) {
  return [&read]() -> error::Result<std::shared_ptr<const std::vector<Item>>> {
    auto list = read();
    if (!list) return error::Fail(std::move(list.error()));
    return std::make_shared<const std::vector<Item>>(std::move(*list));
  };
}

}  // namespace

void cache::FlushAll() {
  Data old;
  Map<interfaces::PreviewList> oldPreviews;
  Map<interfaces::TagList> oldTags;
  Flights<view::ViewData> oldPageFlights;
  Flights<interfaces::PreviewList> oldPreviewFlights;
  Flights<interfaces::TagList> oldTagFlights;
  {
    std::lock_guard flightsLock(flightsMutex_);
    std::unique_lock lock(mutex_);
    old.swap(data);
    oldPreviews.swap(previews_);
    oldTags.swap(usedTags_);
    generation_.fetch_add(1, std::memory_order_release);
    // Builds still running finish for the callers already waiting on them;
    // a caller from now on starts a build of the new generation.
    oldPageFlights.swap(pageFlights_);
    oldPreviewFlights.swap(previewFlights_);
    oldTagFlights.swap(usedTagFlights_);
  }
  // The old entries are released here, outside the locks, so readers are not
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

template <class T>
error::Result<T> cache::GetOrBuildIn(Map<T>& values, Flights<T>& flights, std::string_view key,
                                     const interfaces::Build<T>& build) {
  std::string ownedKey;  // `key` may live in a buffer that the build reuses
  std::uint64_t generation = 0;
  std::promise<error::Result<T>> outcome;
  {
    std::unique_lock flightsLock(flightsMutex_);
    {
      // Looked up again under the flights lock: a build that ended since the
      // caller's miss has stored its value before leaving the flights.
      std::shared_lock lock(mutex_);
      if (auto it = values.find(key); it != values.end()) return it->second;
      generation = generation_.load(std::memory_order_relaxed);
    }
    if (auto it = flights.find(key); it != flights.end()) {
      auto pending = it->second.outcome;
      ++waiting_;
      flightsLock.unlock();
      struct Leave {
        std::atomic<std::size_t>& waiting;
        ~Leave() { --waiting; }
      } leave{waiting_};
      return pending.get();  // rethrows the builder's fault, if it threw
    }
    ownedKey.assign(key);
    flights.emplace(ownedKey, Flight<T>{generation, outcome.get_future().share()});
  }

  // Leaves the flights on every path, after the value (if any) is stored, so a
  // caller never finds neither the value nor the build.
  auto land = [&] {
    std::lock_guard flightsLock(flightsMutex_);
    // After a flush the key may belong to a build of the new generation.
    if (auto it = flights.find(ownedKey);
        it != flights.end() && it->second.generation == generation)
      flights.erase(it);
  };
  error::Result<T> built = error::Fail("cache: build did not run");
  try {
    built = build();
  } catch (...) {
    land();
    outcome.set_exception(std::current_exception());
    throw;
  }
  if (built) {
    T previous;
    std::unique_lock lock(mutex_);
    if (generation_.load(std::memory_order_relaxed) == generation) {
      auto it = values.try_emplace(ownedKey).first;
      previous = std::exchange(it->second, *built);
    }
  }
  land();
  outcome.set_value(built);
  return built;
}

error::Result<view::ViewData> cache::GetOrBuild(std::string_view key,
                                                const interfaces::Build<view::ViewData>& build) {
  return GetOrBuildIn(data, pageFlights_, key, build);
}

error::Result<interfaces::PreviewList> cache::SharedAllPreview(
    const interfaces::Build<std::vector<models::ArticlePreview>>& read) {
  return GetOrBuildIn<interfaces::PreviewList>(previews_, previewFlights_, kListKey, Shared(read));
}

error::Result<interfaces::TagList> cache::SharedAllUsed(
    const interfaces::Build<std::vector<models::Tag>>& read) {
  return GetOrBuildIn<interfaces::TagList>(usedTags_, usedTagFlights_, kListKey, Shared(read));
}

}  // namespace services
