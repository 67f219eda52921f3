// The Atom feed of the newest articles: their full text, teaser and tags.
#include "internal/services/handler/feed.hpp"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <optional>
#include <utility>
#include <vector>

#include "internal/helpers/datetime.hpp"
#include "internal/helpers/links.hpp"
#include "internal/helpers/xml_text.hpp"
#include "internal/services/handler/page.hpp"

namespace handler {
namespace {

// The key the finished feed is cached under; the same text also happens to name the template in
// kForm.
constexpr std::string_view kKey = "feed.xml";
// Caps the list positions looked at, not the entries written: with 25 previews and two of the
// first 20 hidden, the feed holds 18 entries, not 20.
constexpr std::size_t kEntries = 20;
constexpr PageForm kForm = {.name = "feed.xml",
                            .layout = {},
                            .contentType = "application/atom+xml; charset=utf-8",
                            .cacheControl = kDocumentCaching};

// The time of an empty feed: RFC 4287 requires one, and no article gives it.
std::string NowRFC3339() {
  // gmtime_r fills the local `utc`, so no static buffer is shared between threads. tm counts years
  // from 1900 and months from 0: March 2021 is tm_year 121 and tm_mon 2, hence the two additions
  // below.
  const std::time_t t = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&t, &utc);
  return helpers::FormatDateTimeRFC3339({.Year = utc.tm_year + 1900,
                                         .Month = utc.tm_mon + 1,
                                         .Day = utc.tm_mday,
                                         .Hour = utc.tm_hour,
                                         .Minute = utc.tm_min,
                                         .Second = utc.tm_sec});
}

// Builds one entry from an article already read. Every free text goes through XmlText, while
// `published` must arrive formatted, as it is moved in unchanged. A null teaser leaves its String
// empty, so "Summary" is present but blank.
view::Value Entry(const std::string& site, const models::Article& article, std::string published,
                  const std::vector<models::Tag>& tags) {
  view::List categories;
  categories.reserve(tags.size());
  for (const auto& tag : tags) categories.push_back(view::Map{{"Term", helpers::XmlText(tag.Tag)}});
  return view::Map{
      {"Link", helpers::PageLink(site, "/article/", article.URL)},
      {"Title", helpers::XmlText(article.Title)},
      {"Published", std::move(published)},
      {"Summary", helpers::XmlText(article.PreviewText.String)},
      {"Content", helpers::XmlText(article.Text)},
      {"Categories", std::move(categories)},
  };
}

}  // namespace

error::Result<view::ViewData> BuildFeed(const interfaces::IServiceProvider& services,
                                        const context::Context& ctx) {
  const std::string& site = services.GetEnvService()->GetSiteURL();
  const auto& articles = services.GetArticleRepository();
  const auto& tags = services.GetTagRepository();
  auto previews =
      services.GetCacheService()->SharedAllPreview([&] { return articles->GetAllPreview(ctx); });
  if (!previews) return error::Fail(std::move(previews.error()));

  // The list has no texts: each of the newest is read whole, with its tags.
  const auto& all = **previews;
  view::List entries;
  std::string updated;
  std::optional<std::int64_t> modified;
  // A skipped article still uses up its position; nothing past the twentieth is read to replace
  // it.
  for (std::size_t i = 0; i < std::min(all.size(), kEntries); ++i) {
    auto article = articles->GetByID(ctx, all[i].ID);
    // Deleted or hidden since the list was read: that change empties the
    // cache, so this feed is served once and not kept.
    if (!article && article.error().IsNoRows()) continue;
    if (!article) return error::Fail(std::move(article.error()));
    // Tested before the date is parsed and the tags are read, so a hidden article costs one read
    // and its date cannot fail the feed.
    if (!article->IsActive) continue;
    auto published = helpers::ParseDateTime(article->PublishTime);
    if (!published) return error::Fail(std::move(published.error()));
    auto linked = tags->GetByArticleID(ctx, article->ID);
    if (!linked) return error::Fail(std::move(linked.error()));

    std::string time = helpers::FormatDateTimeRFC3339(*published);
    // Taken from the first entry that is kept, which need not be all[0]. `time` is copied here
    // because the entry below moves it away.
    if (updated.empty()) {  // newest first
      updated = time;
      modified = helpers::UnixTime(*published);
    }
    entries.push_back(Entry(site, *article, std::move(time), *linked));
  }

  // The local string `site` does not hide the namespace in site::kHeadTitle, since lookup before
  // :: ignores variables.
  view::Map data{
      {"title", site::kHeadTitle},
      {"siteURL", site + "/"},
      {"feedURL", site + "/feed.xml"},
      {"updated", updated.empty() ? NowRFC3339() : std::move(updated)},
      {"entries", std::move(entries)},
  };
  // An empty feed gets no such key, so MakePage leaves it without Last-Modified although "updated"
  // holds the current time.
  if (modified) data.emplace(kModifiedKey, *modified);
  return view::MakeViewData(std::move(data));
}

http::Handler FeedHandler(std::shared_ptr<interfaces::IServiceProvider> services) {
  return [services = std::move(services)](http::RequestContext& ctx) -> error::Result<void> {
    return ServeCachedPage(ctx, *services->GetCacheService(), kKey, kForm,
                           [&] { return BuildFeed(*services, ctx); });
  };
}

}  // namespace handler
