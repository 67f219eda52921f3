// The application's one error handler: the error page, and a mail for internal failures.
#pragma once

#include <memory>
#include <string>

#include "internal/interfaces/service_provider.hpp"
#include "internal/server/failure_notifier.hpp"
#include "lib/http/context.hpp"
#include "lib/view/value.hpp"

namespace server {

// "Ошибка на сайте " and the site's domain name, fixed when the program is built.
const std::string& FailureMailSubject();

// The view data of the error page: the not-found texts for 404, the
// internal-error texts (and the number 500) for every other code.
const view::ViewData& ErrorPageData(int code);

// Renders "error" in "_layout" with ErrorPageData of the failure's code (its
// HTTP status, 500 for a failure that is no HTTP error), leaving the status
// and earlier headers alone; returns the render's result. Failures other than
// 404 and 405 with a non-empty message are first handed to the notifier,
// which mails them from its own thread once started (mailer and
// administrator address taken from `sp` at each call). Safe on any thread; it
// never waits on the mail server.
http::ErrorHandler initErrorHandler(std::shared_ptr<interfaces::IServiceProvider> sp,
                                    std::shared_ptr<FailureNotifier> notifier);

}  // namespace server
