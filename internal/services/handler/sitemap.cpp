// The sitemap of the reader pages, and robots.txt that points crawlers to it.
#include "internal/services/handler/sitemap.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "internal/helpers/datetime.hpp"
#include "internal/helpers/links.hpp"
#include "internal/services/handler/page.hpp"
#include "lib/http/representation/answer.hpp"

namespace handler {
namespace {

// Lists the site's public addresses for crawlers and serves them with a robots.txt that points to
// the list. BuildSitemap takes article previews and used tags from the shared cache, with the
// repositories as loaders, and turns them into view data. SitemapHandler hands that builder to
// ServeCachedPage, which works under the key and form below. RobotsHandler needs no template: its
// text is made when the handler is created and shared by the requests.
constexpr std::string_view kKey = "sitemap.xml";
// The most addresses one sitemap file may list.
constexpr std::size_t kMaxURLs = 50000;
constexpr PageForm kForm = {.name = "sitemap.xml",
                            .layout = {},
                            .contentType = "application/xml; charset=utf-8",
                            .cacheControl = kDocumentCaching};

// An empty `lastmod` means the time is unknown; tags are listed that way.
view::Value URL(std::string loc, std::string lastmod = {}) {
  return view::Map{{"Loc", std::move(loc)}, {"LastMod", std::move(lastmod)}};
}

}  // namespace

error::Result<view::ViewData> BuildSitemap(const interfaces::IServiceProvider& services,
                                           const context::Context& ctx) {
  interfaces::ICache& cache = *services.GetCacheService();
  const auto& articles = services.GetArticleRepository();
  const auto& tagRepository = services.GetTagRepository();
  // The lambda is the cache's way to load the list; a repository failure comes back through the
  // same result.
  auto previews = cache.SharedAllPreview([&] { return articles->GetAllPreview(ctx); });
  if (!previews) return error::Fail(std::move(previews.error()));
  auto tags = cache.SharedAllUsed([&] { return tagRepository->GetAllUsed(ctx); });
  if (!tags) return error::Fail(std::move(tags.error()));

  const std::string& site = services.GetEnvService()->GetSiteURL();
  view::List urls;
  urls.reserve(std::min(1 + (*previews)->size() + (*tags)->size(), kMaxURLs));
  // The placeholder holds the first place for the main page, whose time is only found in the loop
  // below.
  urls.emplace_back();  // the main page, once its time is known
  std::string newest;
  std::optional<std::int64_t> modified;
  for (const auto& preview : **previews) {
    auto published = helpers::ParseDateTime(preview.PublishTime);
    // One unreadable date fails the whole sitemap, unlike the search page, which shows such a hit
    // without a date.
    if (!published) return error::Fail(std::move(published.error()));
    std::string time = helpers::FormatDateTimeRFC3339(*published);
    // Only the first preview passes this test, so its time stands for the newest. That relies on
    // GetAllPreview returning the newest article first.
    if (newest.empty()) {
      newest = time;
      modified = helpers::UnixTime(*published);
    }
    urls.push_back(URL(helpers::PageLink(site, "/article/", preview.URL), std::move(time)));
  }
  // The main page changes whenever an article appears: the newest one's time.
  urls.front() = URL(site + "/", std::move(newest));
  for (const auto& tag : **tags) urls.push_back(URL(helpers::PageLink(site, "/tag/", tag.URL)));
  // The cut falls at the end, so tags go first: 49,990 articles and 20 tags make 50,011 entries
  // with the main page, and the last 11 tags are dropped.
  if (urls.size() > kMaxURLs) urls.resize(kMaxURLs);
  view::Map data{{"urls", std::move(urls)}};
  // With no articles the key is left out and the main page's LastMod stays empty.
  if (modified) data.emplace(kModifiedKey, *modified);
  return view::MakeViewData(std::move(data));
}

http::Handler SitemapHandler(std::shared_ptr<interfaces::IServiceProvider> services) {
  return [services = std::move(services)](http::RequestContext& ctx) -> error::Result<void> {
    return ServeCachedPage(ctx, *services->GetCacheService(), kKey, kForm,
                           [&] { return BuildSitemap(*services, ctx); });
  };
}

http::Handler RobotsHandler(std::shared_ptr<interfaces::IServiceProvider> services) {
  // The origin never changes while the process runs: the text is made once.
  auto text =
      std::make_shared<const http::representation::Variants>(http::representation::Variants::Of(
          "User-agent: *\nAllow: /\n\nSitemap: " + services->GetEnvService()->GetSiteURL() +
              "/sitemap.xml\n",
          true));
  return [text = std::move(text)](http::RequestContext& ctx) -> error::Result<void> {
    const http::representation::Variant* variant =
        http::representation::Represent(ctx, *text,
                                        {.contentType = "text/plain; charset=utf-8",
                                         .cacheControl = kDocumentCaching,
                                         .lastModified = {},
                                         .modified = 0});
    // The pointer handed over aims at the body but shares ownership of the whole Variants object,
    // so the bytes outlive the handler if a response still needs them. With no variant the handler
    // sets no body and still succeeds.
    if (variant != nullptr)
      ctx.SetSharedBody(std::shared_ptr<const std::string>(text, &variant->body));
    return {};
  };
}

}  // namespace handler
