// Builds the blog's HTTP application from the service registry.
#pragma once

#include <memory>

#include "internal/interfaces/service_provider.hpp"
#include "internal/server/failure_notifier.hpp"
#include "lib/error/error.hpp"
#include "lib/http/app.hpp"

namespace server {

// The application settings: the view engine, the error handler (mailing
// through `notifier`), no banner, the name.
http::Config getConfig(const std::shared_ptr<interfaces::IServiceProvider>& sp,
                       std::shared_ptr<FailureNotifier> notifier);

// Registers the static files, CORS, recovery and public routes, and the
// administration area when both administrator settings are present, and the
// parts with threads of their own (the failure-mail sender, the static-file
// sweeper, the search index's builder, the metrics sampler), which the App
// starts with its own threads, the access log when ACCESS_LOG names one, and
// /livez and /readyz (the latter when the registry holds a database). The
// registry must hold a search index, and the media repository and library
// when the administration area is on. Fails only when the access log cannot
// be opened ("ACCESS_LOG: open PATH: reason").
error::Result<std::unique_ptr<http::App>> Init(std::shared_ptr<interfaces::IServiceProvider> sp);

}  // namespace server
