// The article page: the text, the newest articles and the tags in use.
#include "internal/services/handler/article.hpp"

#include <algorithm>
#include <vector>

#include "internal/helpers/links.hpp"
#include "internal/mapper/article.hpp"
#include "internal/mapper/tag.hpp"
#include "internal/mapper/view.hpp"
#include "internal/services/handler/head.hpp"
#include "internal/services/handler/page.hpp"

namespace handler {
namespace {

constexpr std::size_t kSidebarArticles = 3;

}  // namespace

error::Result<view::ViewData> BuildArticlePage(const interfaces::IServiceProvider& services,
                                               const context::Context& ctx,
                                               std::string_view address) {
  auto article = services.GetArticleRepository()->GetByURL(ctx, std::string(address));
  if (!article) return error::Fail(error::NotFoundIfNoRows(std::move(article.error())));
  // An inactive article must look exactly like a missing one.
  if (!article->IsActive) return error::Fail(error::Error::NotFound());
  auto data = ArticlePageData(services, ctx, *article);
  if (!data) return error::Fail(std::move(data.error()));
  return view::MakeViewData(std::move(*data));
}

error::Result<view::Map> ArticlePageData(const interfaces::IServiceProvider& services,
                                         const context::Context& ctx,
                                         const models::Article& article) {
  const auto& articles = services.GetArticleRepository();
  auto dto = mapper::ConvertArticleModelToDTO(article);
  if (!dto) return error::Fail(std::move(dto.error()));

  // The two lists do not depend on the page: each is read once per cache
  // generation and shared by every page built in it.
  interfaces::ICache& cache = *services.GetCacheService();
  const auto& tagRepository = services.GetTagRepository();
  auto tags = cache.SharedAllUsed([&] { return tagRepository->GetAllUsed(ctx); });
  if (!tags) return error::Fail(std::move(tags.error()));

  auto previews = cache.SharedAllPreview([&] { return articles->GetAllPreview(ctx); });
  if (!previews) return error::Fail(std::move(previews.error()));
  // Only the sidebar's entries are converted, so an unreadable date further
  // down the list cannot break article pages.
  const auto& all = **previews;
  const std::vector<models::ArticlePreview> newest(
      all.begin(),
      all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), kSidebarArticles)));
  auto sidebar = mapper::ConvertArticlePreviewModelsToDTO(newest);
  if (!sidebar) return error::Fail(std::move(sidebar.error()));

  view::Map data{
      {"headTitle", site::kHeadTitle},
      {"headDescription", dto->MetaDescription},
      {"headKeywords", dto->MetaKeywords},
      {"pageTitle", "Статья<br>" + dto->Title},
      {"article", mapper::ConvertArticleDTOToView(*dto)},
      {"sidebarArticles", mapper::ConvertArticlePreviewDTOsToView(*sidebar)},
      {"sidebarTags", mapper::ConvertTagDTOsToView(mapper::ConvertTagModelsToDTO(**tags))},
  };
  const std::string& site = services.GetEnvService()->GetSiteURL();
  AddPageHead(data, {.title = dto->Title,
                     .link = helpers::PageLink(site, "/article/", dto->URL),
                     .type = "article",
                     // A link preview falls back to the teaser shown in the lists.
                     .description = dto->MetaDescription.empty() ? article.PreviewText.String
                                                                 : dto->MetaDescription,
                     .image = helpers::AbsoluteLink(site, dto->Image)});
  return data;
}

http::Handler ArticleHandler(std::shared_ptr<interfaces::IServiceProvider> services) {
  return [services = std::move(services)](http::RequestContext& ctx) -> error::Result<void> {
    auto key = DecodedCacheKey(ctx, "article", "article");
    if (!key) return error::Fail(error::Error::NotFound());
    const std::string_view address = key->substr(std::string_view("article").size());
    return RenderCachedPage(ctx, *services->GetCacheService(), *key, "article",
                            [&] { return BuildArticlePage(*services, ctx, address); });
  };
}

}  // namespace handler
