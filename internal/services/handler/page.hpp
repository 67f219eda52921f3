// The frame shared by the public page handlers: page cache first, build on a miss.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/interfaces/cache.hpp"
#include "internal/server/site.hpp"
#include "lib/error/error.hpp"
#include "lib/http/context.hpp"
#include "lib/view/value.hpp"

namespace handler {

// Hands `use` the view data cached under `key`. On a miss, defers to the
// blocking pool when the request may not block, then has the cache build the
// view data with `build()` (a callable returning error::Result<view::ViewData>),
// store it and hand it back; requests that miss the same key meanwhile wait
// for that one build and get its outcome. A failed build is returned unchanged
// and stores nothing. A build that overlaps an administration change (and its
// FlushAll) is not stored. A hit never leaves the network thread.
template <class Build, class Use>
error::Result<void> WithCachedViewData(http::RequestContext& ctx, interfaces::ICache& cache,
                                       std::string_view key, Build&& build, Use&& use) {
  if (auto hit = cache.Get(key)) return use(*hit);
  if (!ctx.MayBlock()) return ctx.Defer();
  error::Result<view::ViewData> built = cache.GetOrBuild(key, std::forward<Build>(build));
  if (!built) return error::Fail(std::move(built.error()));
  return use(*built);
}

// Renders `page` in the layout with the view data cached under `key` (see WithCachedViewData).
template <class Build>
error::Result<void> RenderCachedPage(http::RequestContext& ctx, interfaces::ICache& cache,
                                     std::string_view key, std::string_view page, Build&& build) {
  return WithCachedViewData(
      ctx, cache, key, std::forward<Build>(build),
      [&](const view::ViewData& data) { return ctx.Render(page, data, site::kLayout); });
}

// The same for a document rendered alone, outside the HTML layout (the feed,
// the sitemap), and sent as `contentType`.
template <class Build>
error::Result<void> RenderCachedDocument(http::RequestContext& ctx, interfaces::ICache& cache,
                                         std::string_view key, std::string_view document,
                                         std::string_view contentType, Build&& build) {
  return WithCachedViewData(ctx, cache, key, std::forward<Build>(build),
                            [&](const view::ViewData& data) {
                              auto rendered = ctx.Render(document, data, {});
                              if (rendered) ctx.SetHeader("Content-Type", contentType);
                              return rendered;
                            });
}

// `prefix` followed by the route parameter `name` percent-decoded as UTF-8
// (http::RequestContext::DecodedParam) in the request's scratch string, so a
// cache hit costs no allocation for its key. The view stays valid while the
// request is served, on the blocking pool too, until the scratch string is
// written again. Nothing when the parameter cannot be decoded, which no stored
// address can be.
inline std::optional<std::string_view> DecodedCacheKey(http::RequestContext& ctx,
                                                       std::string_view prefix,
                                                       std::string_view name) {
  std::string& key = ctx.Scratch();
  key.assign(prefix);
  if (!ctx.DecodedParam(name, key)) return std::nullopt;
  return std::string_view(key);
}

}  // namespace handler
