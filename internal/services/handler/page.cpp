// Rendering a page once for the cache, and answering from the stored bytes.
#include "internal/services/handler/page.hpp"

#include <memory>

#include "lib/http/representation/answer.hpp"
#include "lib/http/representation/http_date.hpp"

namespace handler {
namespace {

// The first second of the next year in local time: the layouts show the
// current year in their footer, and nothing else of the moment.
std::time_t NextLocalYear(std::time_t now) {
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return now;
  std::tm next{};
  next.tm_year = local.tm_year + 1;
  next.tm_mday = 1;
  next.tm_isdst = -1;
  return std::mktime(&next);
}

constexpr int kMovedPermanently = 301;

}  // namespace

error::Error MovedTo(std::string location) {
  return error::Error::Http(kMovedPermanently, std::move(location));
}

std::time_t PageClock() noexcept {
  // CLOCK_REALTIME_COARSE is a memory read through the vDSO: a hit asks it once.
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now.tv_sec;
}

error::Result<interfaces::PagePtr> MakePage(http::RequestContext& ctx, const view::ViewData& data,
                                            const PageForm& form, std::time_t now) {
  auto rendered = ctx.Render(form.name, data, form.layout);
  if (!rendered) return error::Fail(std::move(rendered.error()));
  auto page = std::make_shared<interfaces::CachedPage>();
  page->data = data;
  page->variants = http::representation::Variants::Of(std::string(ctx.ResponseBody()), true);
  page->rendered = true;
  page->contentType = std::string(form.contentType);
  if (auto it = data->find(kModifiedKey); it != data->end() && it->second.AsInt() != nullptr) {
    page->modified = static_cast<std::time_t>(*it->second.AsInt());
    page->lastModified = http::representation::FormatHttpDate(page->modified);
  }
  page->expires = NextLocalYear(now);
  return interfaces::PagePtr(std::move(page));
}

error::Result<void> SendPage(http::RequestContext& ctx, interfaces::PagePtr page,
                             const PageForm& form) {
  const http::representation::Variant* variant =
      http::representation::Represent(ctx, page->variants,
                                      {.contentType = page->contentType,
                                       .cacheControl = form.cacheControl,
                                       .lastModified = page->lastModified,
                                       .modified = page->modified});
  if (variant == nullptr) {
    ctx.SetBody({});  // a build on this request left its rendering there
    return {};
  }
  // Shares the page's ownership: no copy, and the page outlives a flush for
  // as long as this answer is being written.
  ctx.SetSharedBody(std::shared_ptr<const std::string>(std::move(page), &variant->body));
  return {};
}

error::Result<void> Unbuilt(http::RequestContext& ctx, error::Error failure) {
  if (failure.IsHttp() && failure.Status() == kMovedPermanently) {
    ctx.SetStatus(kMovedPermanently);
    ctx.SetHeader("Location", failure.Message());
    // Kept by browsers for good otherwise, and the stored address may change.
    ctx.SetHeader("Cache-Control", kPageCaching);
    return {};
  }
  return error::Fail(std::move(failure));
}

}  // namespace handler
