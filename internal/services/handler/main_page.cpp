// The article list at "/": every active article as a preview, newest first.
#include "internal/services/handler/main_page.hpp"

#include "internal/mapper/article.hpp"
#include "internal/mapper/view.hpp"
#include "internal/services/handler/head.hpp"
#include "internal/services/handler/page.hpp"

namespace handler {
namespace {

constexpr std::string_view kKey = "all-preview-articles";

}  // namespace

error::Result<view::ViewData> BuildMainPage(const interfaces::IServiceProvider& services,
                                            const context::Context& ctx) {
  // The generation's one read of the list, shared with the article pages.
  const auto& repository = services.GetArticleRepository();
  auto previews =
      services.GetCacheService()->SharedAllPreview([&] { return repository->GetAllPreview(ctx); });
  if (!previews) return error::Fail(std::move(previews.error()));
  auto articles = mapper::ConvertArticlePreviewModelsToDTO(**previews);
  if (!articles) return error::Fail(std::move(articles.error()));

  view::Map data{
      {"headTitle", site::kHeadTitle},
      {"headDescription", "список статей"},
      {"headKeywords", "Тривельон, программист, PHP, Go, Golang, программирование, статьи, блог"},
      {"pageTitle", "Список статей"},
      {"articles", mapper::ConvertArticlePreviewDTOsToView(*articles)},
  };
  // The main page is the site itself: its title is the site's title alone.
  AddPageHead(data, {.title = {},
                     .link = services.GetEnvService()->GetSiteURL() + "/",
                     .type = "website",
                     .description = "список статей",
                     .image = {}});
  return view::MakeViewData(std::move(data));
}

http::Handler MainPageHandler(std::shared_ptr<interfaces::IServiceProvider> services) {
  return [services = std::move(services)](http::RequestContext& ctx) -> error::Result<void> {
    return ServeCachedPage(ctx, *services->GetCacheService(), kKey, HtmlPage("index"),
                           [&] { return BuildMainPage(*services, ctx); });
  };
}

}  // namespace handler
