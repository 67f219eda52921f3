// The frame shared by the public page handlers: page cache first, build on a miss.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "internal/interfaces/cache.hpp"
#include "internal/server/site.hpp"
#include "lib/error/error.hpp"
#include "lib/http/context.hpp"
#include "lib/view/value.hpp"

namespace handler {

// The view data cached under `key`. On a miss, defers to the blocking pool
// when the request may not block, then has the cache build the view data with
// `build()` (a callable returning error::Result<view::ViewData>), store it and
// hand it back; requests that miss the same key meanwhile wait for that one
// build and get its outcome. A failed build is returned unchanged and stores
// nothing. A build that overlaps an administration change (and its FlushAll)
// is not stored.
template <class Build>
error::Result<view::ViewData> CachedViewData(http::RequestContext& ctx, interfaces::ICache& cache,
                                             std::string_view key, Build&& build) {
  if (auto hit = cache.Get(key)) return *std::move(hit);
  if (!ctx.MayBlock()) return ctx.Defer();
  return cache.GetOrBuild(key, std::forward<Build>(build));
}

// Renders `page` in the layout with the view data cached under `key` (see CachedViewData).
template <class Build>
error::Result<void> RenderCachedPage(http::RequestContext& ctx, interfaces::ICache& cache,
                                     std::string_view key, std::string_view page, Build&& build) {
  error::Result<view::ViewData> data = CachedViewData(ctx, cache, key, std::forward<Build>(build));
  if (!data) return error::Fail(std::move(data.error()));
  return ctx.Render(page, *data, site::kLayout);
}

// The same for a document rendered alone, outside the HTML layout (the feed,
// the sitemap), and sent as `contentType`.
template <class Build>
error::Result<void> RenderCachedDocument(http::RequestContext& ctx, interfaces::ICache& cache,
                                         std::string_view key, std::string_view document,
                                         std::string_view contentType, Build&& build) {
  error::Result<view::ViewData> data = CachedViewData(ctx, cache, key, std::forward<Build>(build));
  if (!data) return error::Fail(std::move(data.error()));
  auto rendered = ctx.Render(document, *data, {});
  if (rendered) ctx.SetHeader("Content-Type", contentType);
  return rendered;
}

// `prefix` followed by `param` in the request's scratch string, so a cache hit
// costs no allocation for its key. The view stays valid while the request is
// served, on the blocking pool too, until the scratch string is written again.
inline std::string_view CacheKey(http::RequestContext& ctx, std::string_view prefix,
                                 std::string_view param) {
  std::string& key = ctx.Scratch();
  key.assign(prefix).append(param);
  return key;
}

// The failure of a single-row read: a missing row is the page's not-found.
inline error::Error NotFoundIfNoRows(error::Error failure) {
  return failure.IsNoRows() ? error::Error::NotFound() : std::move(failure);
}

}  // namespace handler
