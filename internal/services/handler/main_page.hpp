// The article list at "/".
#pragma once

#include <memory>

#include "internal/interfaces/service_provider.hpp"
#include "lib/context/context.hpp"
#include "lib/error/error.hpp"
#include "lib/http/context.hpp"
#include "lib/view/value.hpp"

namespace handler {

// The view data of "index": the head texts, "pageTitle" and "articles", every
// active article as a preview, newest first, from the cache's shared
// GetAllPreview list; the canonical link is SITE_URL + "/". A repository
// failure or an unreadable publication date is returned unchanged.
error::Result<view::ViewData> BuildMainPage(const interfaces::IServiceProvider& services,
                                            const context::Context& ctx);

// Renders "index" in "_layout" with every active article, newest first,
// cached under "all-preview-articles". Repository and date failures are
// returned unchanged. The handler keeps `services` and is safe from any thread.
http::Handler MainPageHandler(std::shared_ptr<interfaces::IServiceProvider> services);

}  // namespace handler
