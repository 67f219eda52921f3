// The frame shared by the public page handlers: page cache first, build on a miss.
#pragma once

#include <ctime>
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

// How a kind of cached page is rendered and sent.
struct PageForm {
  std::string_view name;  // the template
  std::string_view layout;
  std::string_view contentType;
  std::string_view cacheControl;
};

// Reader pages: revalidated on every visit, which their entity tags make a 304.
inline constexpr std::string_view kPageCaching = "no-cache";
// The feed and the sitemap: polled by machines, which may keep them an hour.
inline constexpr std::string_view kDocumentCaching = "public, max-age=3600";
inline constexpr std::string_view kHtml = "text/html; charset=utf-8";

// A page rendered in the site's layout from `name`.
constexpr PageForm HtmlPage(std::string_view name) {
  return {
      .name = name, .layout = site::kLayout, .contentType = kHtml, .cacheControl = kPageCaching};
}

// The view-data key of a document's last change, in seconds since the epoch:
// it becomes Last-Modified.
inline constexpr std::string_view kModifiedKey = "modified";

// What a page build returns when the request's address finds a stored page
// only by another spelling (the database matches addresses ignoring case and
// accents): the answer is 301 to `location`, the stored address, and nothing
// is cached under the request's own.
error::Error MovedTo(std::string location);

// The clock of the page frame: seconds since the epoch, read cheaply.
std::time_t PageClock() noexcept;

// Renders `data` as `form` says and makes the page the cache keeps: its bytes
// in every coding worth sending, compressed here once, and the moment its
// rendering expires (the layout shows the current year).
error::Result<interfaces::PagePtr> MakePage(http::RequestContext& ctx, const view::ViewData& data,
                                            const PageForm& form, std::time_t now);

// Answers from `page`: the coding Accept-Encoding allows, its entity tag, the
// form's Cache-Control, Last-Modified when the page has one, 304 to a request
// whose validators match; the body is shared with the cache, not copied.
error::Result<void> SendPage(http::RequestContext& ctx, interfaces::PagePtr page,
                             const PageForm& form);

// The answer to a build that failed: the 301 of MovedTo, or the failure itself.
error::Result<void> Unbuilt(http::RequestContext& ctx, error::Error failure);

// Sends the page cached under `key`. On a miss, defers to the blocking pool
// when the request may not block, then has the cache build it: `build()` (a
// callable returning error::Result<view::ViewData>), rendered and compressed by
// MakePage, stored and sent; requests that miss the same key meanwhile wait
// for that one build and get its outcome. A failed build is returned unchanged
// and stores nothing. A build that overlaps an administration change (and its
// FlushAll) is not stored. A hit never leaves the network thread and costs
// one lookup and no render.
template <class Build>
error::Result<void> ServeCachedPage(http::RequestContext& ctx, interfaces::ICache& cache,
                                    std::string_view key, const PageForm& form, Build&& build) {
  const std::time_t now = PageClock();
  if (interfaces::PagePtr hit = cache.FindPage(key, now)) {
    ctx.MarkCacheHit();
    return SendPage(ctx, std::move(hit), form);
  }
  if (!ctx.MayBlock()) return ctx.Defer();
  error::Result<interfaces::PagePtr> page =
      cache.GetOrBuildPage(key, now, [&]() -> error::Result<interfaces::PagePtr> {
        error::Result<view::ViewData> data = build();
        if (!data) return error::Fail(std::move(data.error()));
        return MakePage(ctx, *data, form, now);
      });
  if (!page) return Unbuilt(ctx, std::move(page.error()));
  return SendPage(ctx, std::move(*page), form);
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
