// Page cache operations; every map access is one short critical section.
#include "internal/services/cache/cache.hpp"

#include <exception>
#include <memory>
#include <shared_mutex>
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

interfaces::PagePtr ViewDataPage(view::ViewData value) {
  auto page = std::make_shared<interfaces::CachedPage>();
  page->data = std::move(value);
  return page;
}

}  // namespace

void cache::FlushAll() {
  // The old entries are released after the locks, so readers are not held
  // up by the destruction of many pages.
  std::vector<interfaces::PagePtr> oldPages;
  Map<interfaces::PreviewList> oldPreviews;
  Map<interfaces::TagList> oldTags;
  Flights<interfaces::PagePtr> oldPageFlights;
  Flights<interfaces::PreviewList> oldPreviewFlights;
  Flights<interfaces::TagList> oldTagFlights;
  {
    std::lock_guard flightsLock(flightsMutex_);
    std::unique_lock lock(mutex_);
    pages_.Clear(oldPages);
    oldPreviews.swap(previews_);
    oldTags.swap(usedTags_);
    generation_.fetch_add(1, std::memory_order_release);
    // Builds still running finish for the callers already waiting on them;
    // a caller from now on starts a build of the new generation.
    oldPageFlights.swap(pageFlights_);
    oldPreviewFlights.swap(previewFlights_);
    oldTagFlights.swap(usedTagFlights_);
  }
}

std::optional<view::ViewData> cache::Get(std::string_view key) const {
  std::shared_lock lock(mutex_);
  if (const interfaces::PagePtr* page = pages_.Find(key)) return (*page)->data;
  return std::nullopt;
}

void cache::Store(std::string_view key, interfaces::PagePtr page, std::uint64_t generation) {
  // The nodes are allocated before the write lock, which holds up every
  // reader of the cache while it is held.
  PageStore::Entry entry = PageStore::Prepare(key, std::move(page));
  std::vector<interfaces::PagePtr> released;
  std::unique_lock lock(mutex_);
  if (generation_.load(std::memory_order_relaxed) != generation) return;
  pages_.Put(std::move(entry), released);
  lock.unlock();
}

void cache::Set(std::string key, view::ViewData value) {
  Store(key, ViewDataPage(std::move(value)), Generation());
}

std::uint64_t cache::Generation() const { return generation_.load(std::memory_order_acquire); }

void cache::Set(std::string key, view::ViewData value, std::uint64_t generation) {
  Store(key, ViewDataPage(std::move(value)), generation);
}

interfaces::PagePtr cache::FindPage(std::string_view key, std::time_t now) const {
  std::shared_lock lock(mutex_);
  const interfaces::PagePtr* page = pages_.Find(key);
  if (page == nullptr || !(*page)->rendered || (*page)->expires <= now) return nullptr;
  hits_.Add();
  return *page;
}

interfaces::CacheFigures cache::Figures() const {
  std::shared_lock lock(mutex_);
  return {.hits = hits_.Total(),
          .misses = misses_.load(std::memory_order_relaxed),
          .builds = builds_.load(std::memory_order_relaxed),
          .entries = pages_.Size(),
          .bytes = pages_.Bytes()};
}

std::size_t cache::Size() const {
  std::shared_lock lock(mutex_);
  return pages_.Size();
}

std::size_t cache::Bytes() const {
  std::shared_lock lock(mutex_);
  return pages_.Bytes();
}

template <class T, class Find, class Keep>
error::Result<T> cache::GetOrBuildIn(Flights<T>& flights, std::string_view key, Find&& find,
                                     Keep&& keep, const interfaces::Build<T>& build) {
  std::string ownedKey;  // `key` may live in a buffer that the build reuses
  std::uint64_t generation = 0;
  std::promise<error::Result<T>> outcome;
  {
    std::unique_lock flightsLock(flightsMutex_);
    {
      // Looked up again under the flights lock: a build that ended since the
      // caller's miss has stored its value before leaving the flights.
      std::shared_lock lock(mutex_);
      if (std::optional<T> found = find(key)) return std::move(*found);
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
  if (built) keep(ownedKey, *built, generation);
  land();
  outcome.set_value(built);
  return built;
}

error::Result<interfaces::PagePtr> cache::GetOrBuildPage(
    std::string_view key, std::time_t now, const interfaces::Build<interfaces::PagePtr>& build) {
  // A miss comes here after FindPage (once it may block), so it is counted once.
  misses_.fetch_add(1, std::memory_order_relaxed);
  return GetOrBuildIn(
      pageFlights_, key,
      [&](std::string_view k) -> std::optional<interfaces::PagePtr> {
        const interfaces::PagePtr* page = pages_.Find(k);
        if (page == nullptr || !(*page)->rendered || (*page)->expires <= now) return std::nullopt;
        return *page;
      },
      [&](std::string_view k, const interfaces::PagePtr& page, std::uint64_t generation) {
        Store(k, page, generation);
      },
      interfaces::Build<interfaces::PagePtr>([&] {
        builds_.fetch_add(1, std::memory_order_relaxed);
        return build();
      }));
}

template <class T>
error::Result<T> cache::SharedList(Map<T>& lists, Flights<T>& flights,
                                   const interfaces::Build<T>& read) {
  {
    // Read by every page built in the generation: the read lock alone
    // suffices once the list is there.
    std::shared_lock lock(mutex_);
    if (auto it = lists.find(kListKey); it != lists.end()) return it->second;
  }
  return GetOrBuildIn(
      flights, kListKey,
      [&](std::string_view k) -> std::optional<T> {
        if (auto it = lists.find(k); it != lists.end()) return it->second;
        return std::nullopt;
      },
      [&](std::string_view k, const T& list, std::uint64_t generation) {
        T previous;
        std::unique_lock lock(mutex_);
        if (generation_.load(std::memory_order_relaxed) != generation) return;
        previous = std::exchange(lists[std::string(k)], list);
      },
      read);
}

error::Result<interfaces::PreviewList> cache::SharedAllPreview(
    const interfaces::Build<std::vector<models::ArticlePreview>>& read) {
  return SharedList<interfaces::PreviewList>(previews_, previewFlights_, Shared(read));
}

error::Result<interfaces::TagList> cache::SharedAllUsed(
    const interfaces::Build<std::vector<models::Tag>>& read) {
  return SharedList<interfaces::TagList>(usedTags_, usedTagFlights_, Shared(read));
}

}  // namespace services
