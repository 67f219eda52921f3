// The in-process page cache: finished pages, as view data and as the bytes sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/models/article.hpp"
#include "internal/models/tag.hpp"
#include "lib/error/error.hpp"
#include "lib/http/representation/variants.hpp"
#include "lib/view/value.hpp"

namespace interfaces {

// Lists read once per cache generation and shared, never changed, by every page
// built in it.
using PreviewList = std::shared_ptr<const std::vector<models::ArticlePreview>>;
using TagList = std::shared_ptr<const std::vector<models::Tag>>;

template <class T>
using Build = std::function<error::Result<T>()>;

// One page as the cache keeps it: the view data it was rendered from and the
// rendered bytes in each content coding, with what the answer says about them.
// Never changed once stored.
struct CachedPage {
  view::ViewData data;
  // Empty (an empty identity body) for view data stored alone with Set.
  http::representation::Variants variants;
  bool rendered = false;
  std::string contentType;
  // The HTTP date of the page's last change and the same in seconds; empty
  // when the page has none.
  std::string lastModified;
  std::time_t modified = 0;
  // The rendering stands until this moment (seconds since the epoch): a
  // template may show a part of the current time (the year in a footer).
  std::time_t expires = std::numeric_limits<std::time_t>::max();

  // The memory the page holds, counted against the cache's budget: the bytes
  // and, as an estimate of the view data, the identity body once more (the
  // view data holds the texts the page shows).
  std::size_t Bytes() const noexcept {
    return sizeof(CachedPage) + variants.Bytes() + variants.Identity().body.size() +
           contentType.capacity() + lastModified.capacity();
  }
};
using PagePtr = std::shared_ptr<const CachedPage>;

// How the page cache has done since start, and what it holds now.
struct CacheFigures {
  std::uint64_t hits = 0;    // FindPage found the page
  std::uint64_t misses = 0;  // GetOrBuildPage was asked: FindPage had none
  std::uint64_t builds = 0;  // pages built by GetOrBuildPage
  std::size_t entries = 0;
  std::size_t bytes = 0;
};

// Safe for concurrent use. Values are shared, never copied, never changed.
class ICache {
 public:
  virtual ~ICache() = default;
  // Empties the pages and the shared lists, and starts a new generation.
  virtual void FlushAll() = 0;
  // The view data stored under `key`, or nothing when the key is absent.
  virtual std::optional<view::ViewData> Get(std::string_view key) const = 0;
  // Stores view data alone (no rendering) under `key`.
  virtual void Set(std::string key, view::ViewData value) = 0;

  // The number of flushes so far. A page built from reads made after taking
  // the generation is stored with Set(key, value, generation), which drops it
  // when a flush came in between, so no page older than a flush is kept.
  virtual std::uint64_t Generation() const = 0;
  virtual void Set(std::string key, view::ViewData value, std::uint64_t generation) = 0;

  // The rendered page under `key` whose rendering stands at `now`, or null.
  // Counts as a use of the page for the eviction order.
  virtual PagePtr FindPage(std::string_view key, std::time_t now) const = 0;

  // The rendered page under `key`, built by `build` when FindPage has none,
  // and stored. Callers that miss the same key in the same generation while a
  // build runs wait for it and get its outcome, a failure or a thrown fault
  // included; only a success is stored, and only when no FlushAll came in
  // between (the build's callers still get it). Blocks the calling thread
  // while another builds.
  virtual error::Result<PagePtr> GetOrBuildPage(std::string_view key, std::time_t now,
                                                const Build<PagePtr>& build) = 0;

  // The outcome of GetAllPreview (or GetAllUsed) for the current generation:
  // `read` runs at most once per generation while it succeeds, under the same
  // rules as GetOrBuildPage, and FlushAll drops the stored list.
  virtual error::Result<PreviewList> SharedAllPreview(
      const Build<std::vector<models::ArticlePreview>>& read) = 0;
  virtual error::Result<TagList> SharedAllUsed(const Build<std::vector<models::Tag>>& read) = 0;

  // For the metrics; a cache that keeps no figures reports zeros.
  virtual CacheFigures Figures() const { return {}; }
};

}  // namespace interfaces
