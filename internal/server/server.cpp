// The blog's HTTP application; entries are tried in the order they are registered here.
#include "internal/server/server.hpp"

#include <string>
#include <utility>

#include "internal/health/readiness.hpp"
#include "internal/highlight/highlight.hpp"
#include "internal/metrics/prometheus.hpp"
#include "internal/server/engine.hpp"
#include "internal/server/error_handler.hpp"
#include "internal/server/metrics_texts.hpp"
#include "internal/services/handler/admin/article.hpp"
#include "internal/services/handler/admin/media.hpp"
#include "internal/services/handler/admin/preview.hpp"
#include "internal/services/handler/admin/tag.hpp"
#include "internal/services/handler/article.hpp"
#include "internal/services/handler/feed.hpp"
#include "internal/services/handler/health.hpp"
#include "internal/services/handler/main_page.hpp"
#include "internal/services/handler/search.hpp"
#include "internal/services/handler/sitemap.hpp"
#include "internal/services/handler/tag.hpp"
#include "lib/http/access_log.hpp"
#include "lib/http/basic_auth.hpp"
#include "lib/http/cors.hpp"
#include "lib/http/csrf/csrf.hpp"
#include "lib/http/metrics/metrics.hpp"
#include "lib/http/set_headers.hpp"
#include "lib/http/static/static.hpp"
#include "lib/http/trusted_proxies.hpp"
#include "lib/service/notify.hpp"

namespace server {
namespace {

using http::MethodSet;
using Sp = std::shared_ptr<interfaces::IServiceProvider>;

constexpr MethodSet kAll = MethodSet::All();
constexpr MethodSet kGetHead = http::kGetHead;
constexpr http::Reads kHead = http::Reads::HeadOnly;

// On every answer under /admin, the refusals of its steps and the error pages
// included: no cache keeps it, no page frames it, and it runs only the site's
// own scripts, styles and pictures. Set before the steps and the handlers, so
// a handler that needs another policy sets its own Content-Security-Policy.
http::HeaderList AdminHeaders() {
  return {{"Cache-Control", "no-store"},
          {"X-Frame-Options", "DENY"},
          {"Content-Security-Policy",
           "default-src 'self'; frame-ancestors 'none'; form-action 'self'; base-uri 'none'"}};
}

// Every figure of the Prometheus page, read at its request.
metrics::Figures Gather(const http::App& app, const interfaces::IServiceProvider& sp,
                        const FailureNotifier& notifier, const http::metrics::Collector& collector,
                        const http::AccessLog* accessLog) {
  metrics::Figures figures;
  figures.requests = app.Stats();
  figures.cache = sp.GetCacheService()->Figures();
  if (const auto& database = sp.GetDatabaseService()) figures.pool = database->Figures();
  const FailureNotifier::Figures mails = notifier.Counts();
  figures.mailsSent = mails.sent;
  figures.mailsHeldBack = mails.heldBack;
  figures.mailsFailed = mails.failed;
  figures.accessLogDropped = accessLog != nullptr ? accessLog->Dropped() : 0;
  figures.process = collector.Latest();
  return figures;
}

void registerAdmin(http::App& app, const Sp& sp, const interfaces::IEnv& env,
                   const std::shared_ptr<FailureNotifier>& notifier,
                   const std::shared_ptr<http::AccessLog>& accessLog) {
  // The steps decide on the request head: a refused request is answered
  // before its body is read.
  app.Use("/admin", kAll, http::SetHeaders(AdminHeaders()), kHead);
  app.Use("/admin", kAll, http::BasicAuth({{env.GetAdminUser(), env.GetAdminPassword()}}), kHead);
  app.Use("/admin", kAll, http::csrf::SameOrigin(env.GetSiteURL()), kHead);

  auto collector = std::make_shared<http::metrics::Collector>();
  app.AddBackground(collector);
  app.Add(kGetHead, "/admin/metrics",
          http::metrics::Page(collector, MetricsPageTexts(),
                              MetricsPageAssets(env.GetStaticVersion())));
  // The App, the registry and these parts live as long as the route table.
  app.Add(kGetHead, "/admin/metrics/prometheus",
          metrics::PrometheusHandler([&app, sp, notifier, collector, accessLog] {
            return Gather(app, *sp, *notifier, *collector, accessLog.get());
          }));
  // Every administration page reads the database on every request.
  auto blocking = [&app](MethodSet methods, std::string pattern, http::Handler handler) {
    app.Add(methods, std::move(pattern), std::move(handler), http::RunOn::BlockingPool);
  };
  blocking(kGetHead, "/admin", handler::admin::ArticleHandler(sp));
  blocking(kAll, "/admin/article/add", handler::admin::AddArticleHandler(sp));
  blocking(kAll, "/admin/article/edit/:id<int>", handler::admin::EditArticleHandler(sp));
  blocking(kAll, "/admin/article/delete/:id<int>", handler::admin::DeleteArticleHandler(sp));
  blocking(kGetHead, "/admin/tag", handler::admin::TagHandler(sp));
  blocking(kAll, "/admin/tag/add", handler::admin::AddTagHandler(sp));
  blocking(kAll, "/admin/tag/edit/:id<int>", handler::admin::EditTagHandler(sp));
  blocking(kAll, "/admin/tag/delete/:id<int>", handler::admin::DeleteTagHandler(sp));
  blocking({http::Method::Post}, "/admin/preview", handler::admin::PreviewArticleHandler(sp));
  blocking(kGetHead, "/admin/article/preview/:id<int>", handler::admin::DraftPreviewHandler(sp));
  blocking(kGetHead, "/admin/media", handler::admin::MediaLibraryHandler(sp));
  // The one route that takes bodies beyond 4 MiB; it waits for a picture worker.
  app.Add({http::Method::Post}, "/admin/media", handler::admin::UploadMediaHandler(sp),
          http::RunOn::BlockingPool, http::BodyLimit{handler::admin::kUploadBodyLimit});
  blocking(kAll, "/admin/media/delete/:id<int>", handler::admin::DeleteMediaHandler(sp));
  // Reads no database: transliteration only.
  app.Add(kGetHead, "/admin/slug", handler::admin::SlugHandler());
}

}  // namespace

http::Config getConfig(const Sp& sp, std::shared_ptr<FailureNotifier> notifier) {
  http::Config config;
  config.views = initEngine(sp->GetEnvService());
  config.errorHandler = initErrorHandler(sp, std::move(notifier));
  config.disableStartupMessage = true;
  config.appName = "larvendo";
  const interfaces::IEnv& env = *sp->GetEnvService();
  // Browsers take every answer as the type it says, and pages leave only
  // their origin in the Referer of links to other sites.
  config.answerHeaders = {{"X-Content-Type-Options", "nosniff"}};
  config.htmlHeaders = {{"Referrer-Policy", "strict-origin-when-cross-origin"}};
  config.readTimeout = env.GetHTTPReadTimeout();
  config.idleTimeout = env.GetHTTPIdleTimeout();
  config.maxConnectionsPerAddress = env.GetHTTPMaxConnPerIP();
  // The settings checked the list when they were read.
  config.trustedProxies =
      http::TrustedProxies::Parse(env.GetTrustedProxies()).value_or(http::TrustedProxies{});
  // Under systemd with WatchdogSec: twice per period, as sd_watchdog_enabled(3) advises.
  config.watchdogPeriod = service::WatchdogTimeout() / 2;
  config.watchdogPing = service::NotifyWatchdog;
  // Beside the connections: the database pool (an idle and an open connection
  // per blocking thread at most), the mail sender, the metrics reads, slack.
  config.reservedDescriptors = 2 * std::size_t{config.blockingThreads} + 32;
  return config;
}

error::Result<std::unique_ptr<http::App>> Init(Sp sp) {
  // The parts with threads of their own are registered with the App, which
  // starts them when it starts serving (see lib/http/app.hpp).
  const auto& env = *sp->GetEnvService();
  auto notifier = std::make_shared<FailureNotifier>();
  http::Config config = getConfig(sp, notifier);
  std::shared_ptr<http::AccessLog> accessLog;
  if (!env.GetAccessLog().empty()) {
    auto opened = http::AccessLog::Open(env.GetAccessLog());
    if (!opened) return error::Fail("ACCESS_LOG: " + opened.error().Message());
    accessLog = std::move(*opened);
    config.requestLog = accessLog;
  }
  highlight::SetDefaultFolder(env.GetHighlightDir());
  auto app = std::make_unique<http::App>(std::move(config));
  app->AddBackground(notifier);
  if (accessLog) app->AddBackground(accessLog);
  auto files = std::make_shared<http::static_files::FileServer>(env.GetWebDir());
  app->AddBackground(files);
  // The purger sends from a thread of its own.
  if (auto purger = std::dynamic_pointer_cast<http::Background>(sp->GetPurgeService())) {
    app->AddBackground(std::move(purger));
  }
  // The search index's thread builds it from the database at start.
  app->AddBackground(sp->GetSearchService());

  app->Use("/", kGetHead, http::static_files::Step(files), kHead, "static files");
  // Uploaded pictures: content-addressed names, so every answer keeps for a
  // year; nothing but a picture is ever served from there.
  auto pictures = std::make_shared<http::static_files::FileServer>(
      env.GetMediaDir(), http::static_files::CacheTiming{}, http::static_files::CacheLimits{},
      http::static_files::Mount{
          .prefix = "/media",
          .immutable = true,
          .onlyTypes = {"image/jpeg", "image/png", "image/gif", "image/webp", "image/avif"}});
  app->AddBackground(pictures);
  app->Use("/media", kGetHead, http::static_files::Step(pictures), kHead, "pictures");
  // The admin area is for its own pages only: no cross-origin headers there,
  // and its OPTIONS requests meet the login like any other.
  app->Use("/", kAll, http::Cors("/admin"), kHead);
  app->UseRecovery("/", kAll);

  app->Add(kGetHead, "/", handler::MainPageHandler(sp));
  app->Add(kGetHead, "/tag/:tag", handler::TagHandler(sp));
  app->Add(kGetHead, "/article/:article", handler::ArticleHandler(sp));

  if (!env.GetAdminUser().empty() && !env.GetAdminPassword().empty()) {
    registerAdmin(*app, sp, env, notifier, accessLog);
  }

  // After every other route, so that none of their answers changes.
  app->Add(kGetHead, "/feed.xml", handler::FeedHandler(sp));
  app->Add(kGetHead, "/sitemap.xml", handler::SitemapHandler(sp));
  app->Add(kGetHead, "/robots.txt", handler::RobotsHandler(sp));
  app->Add(kGetHead, "/search", handler::SearchHandler(sp));
  app->Add(kGetHead, "/opensearch.xml", handler::OpenSearchHandler(sp));
  app->Add(kGetHead, "/livez", handler::LivezHandler());
  if (const auto& database = sp->GetDatabaseService()) {
    app->Add(kGetHead, "/readyz",
             handler::ReadyzHandler(std::make_shared<health::Readiness>(database)));
  }
  return app;
}

}  // namespace server
