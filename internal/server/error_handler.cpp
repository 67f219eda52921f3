// The error page and the failure mail.
#include "internal/server/error_handler.hpp"

#include <utility>

#include "internal/server/site.hpp"

namespace server {
namespace {

view::ViewData MakePageData(std::string_view pageTitle, int code, std::string_view text) {
  return view::MakeViewData({
      {"pageTitle", view::Value(pageTitle)},
      {"code", view::Value(code)},
      {"text", view::Value(text)},
      {"headTitle", view::Value(site::kHeadTitle)},
      // The page's own part of the document title.
      {"metaTitle", view::Value(pageTitle)},
  });
}

}  // namespace

const std::string& FailureMailSubject() {
  static const std::string subject = std::string("Ошибка на сайте ").append(site::Domain());
  return subject;
}

const view::ViewData& ErrorPageData(int code) {
  // Both pages are fixed, so they are built once and shared by every render.
  static const view::ViewData notFound =
      MakePageData("Страница не найдена", 404, "Запрашиваемая вами страница не найдена");
  static const view::ViewData internal =
      MakePageData("Внутренняя ошибка", 500, "Внутренняя ошибка сервера, идем исправлять...");
  return code == 404 ? notFound : internal;
}

http::ErrorHandler initErrorHandler(std::shared_ptr<interfaces::IServiceProvider> sp,
                                    std::shared_ptr<FailureNotifier> notifier) {
  return [sp = std::move(sp), notifier = std::move(notifier)](
             http::RequestContext& ctx, const error::Error& failure) -> error::Result<void> {
    const int code = failure.IsHttp() ? failure.Status() : 500;
    if (!failure.Message().empty() && code != 404 && code != 405) {
      notifier->Notify(sp->GetMailerService(), sp->GetEnvService()->GetAdminEmail(),
                       FailureMailSubject(), code, failure.Message());
    }
    auto rendered = ctx.Render("error", ErrorPageData(code), site::kLayout);
    // The page goes out with the failure's own status, so that browsers, crawlers
    // and monitors see a failure as one; a status a step set earlier is kept.
    if (rendered && ctx.GetStatus() == 200) ctx.SetStatus(code);
    // A failure is never kept by a browser or a cache: the next request may succeed.
    if (rendered) ctx.SetHeader("Cache-Control", "no-store");
    return rendered;
  };
}

}  // namespace server
