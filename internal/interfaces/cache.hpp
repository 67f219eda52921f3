// The in-process page cache of finished view data.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/models/article.hpp"
#include "internal/models/tag.hpp"
#include "lib/error/error.hpp"
#include "lib/view/value.hpp"

namespace interfaces {

// Lists read once per cache generation and shared, never changed, by every page
// built in it.
using PreviewList = std::shared_ptr<const std::vector<models::ArticlePreview>>;
using TagList = std::shared_ptr<const std::vector<models::Tag>>;

template <class T>
using Build = std::function<error::Result<T>()>;

// Safe for concurrent use. Values are shared, never copied, never changed.
class ICache {
 public:
  virtual ~ICache() = default;
  // Empties the pages and the shared lists, and starts a new generation.
  virtual void FlushAll() = 0;
  // The stored value, or nothing when the key is absent.
  virtual std::optional<view::ViewData> Get(std::string_view key) const = 0;
  virtual void Set(std::string key, view::ViewData value) = 0;

  // The number of flushes so far. A page built from reads made after taking
  // the generation is stored with Set(key, value, generation), which drops it
  // when a flush came in between, so no page older than a flush is kept.
  virtual std::uint64_t Generation() const = 0;
  virtual void Set(std::string key, view::ViewData value, std::uint64_t generation) = 0;

  // The view data under `key`, built by `build` on a miss and stored. Callers
  // that miss the same key in the same generation while a build runs wait for
  // it and get its outcome, a failure or a thrown fault included; only a
  // success is stored, and only when no FlushAll came in between (the build's
  // callers still get it). Blocks the calling thread while another builds.
  virtual error::Result<view::ViewData> GetOrBuild(std::string_view key,
                                                   const Build<view::ViewData>& build) = 0;

  // The outcome of GetAllPreview (or GetAllUsed) for the current generation:
  // `read` runs at most once per generation while it succeeds, under the same
  // rules as GetOrBuild, and FlushAll drops the stored list.
  virtual error::Result<PreviewList> SharedAllPreview(
      const Build<std::vector<models::ArticlePreview>>& read) = 0;
  virtual error::Result<TagList> SharedAllUsed(const Build<std::vector<models::Tag>>& read) = 0;
};

}  // namespace interfaces
