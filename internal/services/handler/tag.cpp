// The tag page: the active articles that carry one tag.
#include "internal/services/handler/tag.hpp"

#include "internal/helpers/links.hpp"
#include "internal/mapper/article.hpp"
#include "internal/mapper/view.hpp"
#include "internal/services/handler/head.hpp"
#include "internal/services/handler/page.hpp"

namespace handler {

// Builds and serves the page that lists the articles of one tag. TagHandler derives the cache key
// from the route parameter and gives ServeCachedPage a builder, which calls BuildTagPage with the
// address taken from that key. The builder looks up the tag first, since the article query needs
// its ID, then converts the previews in two steps, from models to DTOs to view values. Each failed
// step ends the build with an error.
error::Result<view::ViewData> BuildTagPage(const interfaces::IServiceProvider& services,
                                           const context::Context& ctx, std::string_view address) {
  auto tag = services.GetTagRepository()->GetByURL(ctx, std::string(address));
  if (!tag) return error::Fail(error::NotFoundIfNoRows(std::move(tag.error())));
  // The lookup may return a tag whose stored address is spelled differently. The reader is then
  // sent to the stored one, through the error path, by a link with no origin in front.
  if (tag->URL != address) return error::Fail(MovedTo(helpers::PageLink("", "/tag/", tag->URL)));

  auto previews = services.GetArticleRepository()->GetPreviewByTagID(ctx, tag->ID);
  if (!previews) return error::Fail(std::move(previews.error()));
  auto articles = mapper::ConvertArticlePreviewModelsToDTO(*previews);
  if (!articles) return error::Fail(std::move(articles.error()));

  const std::string& name = tag->Tag;
  view::Map data{
      {"headTitle", site::kHeadTitle},
      {"headDescription", "статьи с тегом " + name},
      {"headKeywords", "программирование, статьи, блог, " + name},
      {"pageTitle", "Тег<br>" + name},
      {"articles", mapper::ConvertArticlePreviewDTOsToView(*articles)},
  };
  AddPageHead(data,
              {.title = "Тег " + name,
               .link = helpers::PageLink(services.GetEnvService()->GetSiteURL(), "/tag/", tag->URL),
               .type = "website",
               .description = "статьи с тегом " + name,
               .image = {}});
  return view::MakeViewData(std::move(data));
}

http::Handler TagHandler(std::shared_ptr<interfaces::IServiceProvider> services) {
  return [services = std::move(services)](http::RequestContext& ctx) -> error::Result<void> {
    // The key is the prefix plus the address, so "go" gives "taggo"; the prefix is taken off again
    // below.
    auto key = DecodedCacheKey(ctx, "tag", "tag");
    if (!key) return error::Fail(error::Error::NotFound());
    const std::string_view address = key->substr(std::string_view("tag").size());
    return ServeCachedPage(ctx, *services->GetCacheService(), *key, HtmlPage("tag"),
                           [&] { return BuildTagPage(*services, ctx, address); });
  };
}

}  // namespace handler
