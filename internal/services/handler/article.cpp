// The article page: the text, the newest articles and the tags in use.
#include "internal/services/handler/article.hpp"

#include <algorithm>
#include <memory>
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

// A list read afresh, in the shape of the cache's shared lists.
template <class T>
error::Result<std::shared_ptr<const T>> Kept(error::Result<T> read) {
  if (!read) return error::Fail(std::move(read.error()));
  return std::make_shared<const T>(std::move(*read));
}

}  // namespace

error::Result<view::ViewData> BuildArticlePage(const interfaces::IServiceProvider& services,
                                               const context::Context& ctx,
                                               std::string_view address) {
  auto article = services.GetArticleRepository()->GetByURL(ctx, std::string(address));
  if (!article) return error::Fail(error::NotFoundIfNoRows(std::move(article.error())));
  // An inactive article must look exactly like a missing one.
  if (!article->IsActive) return error::Fail(error::Error::NotFound());
  if (article->URL != address) {
    return error::Fail(MovedTo(helpers::PageLink("", "/article/", article->URL)));
  }
  auto data = ArticlePageData(services, ctx, *article, SidebarLists::Shared);
  if (!data) return error::Fail(std::move(data.error()));
  return view::MakeViewData(std::move(*data));
}

error::Result<view::Map> ArticlePageData(const interfaces::IServiceProvider& services,
                                         const context::Context& ctx,
                                         const models::Article& article, SidebarLists lists) {
  const auto& articles = services.GetArticleRepository();
  auto dto = mapper::ConvertArticleModelToDTO(article);
  if (!dto) return error::Fail(std::move(dto.error()));

  // The two lists do not depend on the page: each is read once per cache
  // generation and shared by every page built in it.
  interfaces::ICache& cache = *services.GetCacheService();
  const auto& tagRepository = services.GetTagRepository();
  const auto readTags = [&] { return tagRepository->GetAllUsed(ctx); };
  const auto readPreviews = [&] { return articles->GetAllPreview(ctx); };
  auto tags = lists == SidebarLists::Shared ? cache.SharedAllUsed(readTags)
                                            : Kept<std::vector<models::Tag>>(readTags());
  if (!tags) return error::Fail(std::move(tags.error()));

  auto previews = lists == SidebarLists::Shared
                      ? cache.SharedAllPreview(readPreviews)
                      : Kept<std::vector<models::ArticlePreview>>(readPreviews());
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
    return ServeCachedPage(ctx, *services->GetCacheService(), *key, HtmlPage("article"),
                           [&] { return BuildArticlePage(*services, ctx, address); });
  };
}

}  // namespace handler
