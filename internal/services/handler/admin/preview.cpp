// Previews render the reader's article page from the editor's values or the stored row.
#include "internal/services/handler/admin/preview.hpp"

#include <string>
#include <utility>

#include "internal/address/address.hpp"
#include "internal/helpers/datetime.hpp"
#include "internal/models/article_form.hpp"
#include "internal/server/site.hpp"
#include "internal/services/handler/admin/article_record.hpp"
#include "internal/services/handler/admin/form.hpp"
#include "internal/services/handler/article.hpp"
#include "lib/form/bind.hpp"
#include "lib/form/urlencoded.hpp"
#include "lib/http/csrf/csrf.hpp"

namespace handler::admin {
namespace {

// A preview is the author's alone: framed by the editor, never kept or indexed.
error::Result<void> RenderPreview(http::RequestContext& ctx, view::Map data) {
  auto rendered = ctx.Render("article", view::MakeViewData(std::move(data)), site::kLayout);
  if (!rendered) return rendered;
  // The headers follow a successful render, so a failed one returns without the framing permission
  // set here.
  http::csrf::AllowFramingBySelf(ctx, kPreviewPolicy);
  ctx.SetHeader("Cache-Control", "no-store");
  ctx.SetHeader("X-Robots-Tag", "noindex");
  return {};
}

// The date of the form as a stored publication time; today while it does not read.
std::string PreviewTime(const std::string& posted) {
  const std::tm now = LocalNow();
  // The length test admits only the ten characters of a date like "2024-05-01", which then parses
  // as "2024-05-01 00:00:00"; "2024-5-1" has eight and falls back to today.
  const bool readable = posted.size() == 10 && helpers::ParseDateTime(posted + " 00:00:00");
  if (readable) return PublishTime(posted, std::nullopt, now);
  // A date such as "2024-05-01" needs 11 bytes with its terminator, so 16 leave room.
  char today[16];
  std::strftime(today, sizeof today, "%Y-%m-%d", &now);
  return PublishTime(today, std::nullopt, now);
}

}  // namespace

http::Handler PreviewArticleHandler(std::shared_ptr<interfaces::IServiceProvider> sp) {
  return [sp = std::move(sp)](http::RequestContext& ctx) -> error::Result<void> {
    // Starts blank, not from a stored article: keys the body lacks keep the form's defaults.
    models::ArticleForm form;
    if (auto bound = form::Bind(ctx.Header("Content-Type"), ctx.Body(), form); !bound) {
      return error::Fail(std::move(bound.error()));
    }
    models::Article article = ArticleToStore(form);
    // Replaces whatever time ArticleToStore set, so an unreadable date still gives a page that can
    // be rendered.
    article.PublishTime = PreviewTime(form.PublishTime);
    auto data = ArticlePageData(*sp, ctx, article, SidebarLists::Fresh);
    if (!data) return error::Fail(std::move(data.error()));
    return RenderPreview(ctx, std::move(*data));
  };
}

http::Handler DraftPreviewHandler(std::shared_ptr<interfaces::IServiceProvider> sp) {
  return [sp = std::move(sp)](http::RequestContext& ctx) -> error::Result<void> {
    auto id = RouteID(ctx);
    if (!id) return error::Fail(std::move(id.error()));
    auto article = sp->GetArticleRepository()->GetByID(ctx, *id);
    // Only a missing row becomes a 404; other database failures pass through as they are.
    if (!article) return error::Fail(error::NotFoundIfNoRows(std::move(article.error())));
    auto data = ArticlePageData(*sp, ctx, *article, SidebarLists::Fresh);
    if (!data) return error::Fail(std::move(data.error()));
    // An active article gets no "draftBanner" key at all, not an empty one.
    if (!article->IsActive) data->emplace("draftBanner", kDraftBanner);
    return RenderPreview(ctx, std::move(*data));
  };
}

http::Handler SlugHandler() {
  return [](http::RequestContext& ctx) -> error::Result<void> {
    ctx.SetHeader("Content-Type", "text/plain; charset=utf-8");
    // A request without a title passes an empty string to Suggest and is not refused.
    ctx.SetBody(address::Suggest(ctx.FormValue("title", "")));
    return {};
  };
}

}  // namespace handler::admin
