// The articles of one tag at "/tag/:tag".
#pragma once

#include <memory>
#include <string_view>

#include "internal/interfaces/service_provider.hpp"
#include "lib/context/context.hpp"
#include "lib/error/error.hpp"
#include "lib/http/context.hpp"
#include "lib/view/value.hpp"

namespace handler {

// The view data of "tag" for the tag at `address`: the head texts and
// "pageTitle" from the tag's name, its active articles as "articles" (newest
// first, GetPreviewByTagID), and its canonical link under SITE_URL + "/tag/".
// No such tag is the not-found HTTP error; other failures, an unreadable
// publication date included, are returned unchanged.
error::Result<view::ViewData> BuildTagPage(const interfaces::IServiceProvider& services,
                                           const context::Context& ctx, std::string_view address);

// Renders "tag" in "_layout" for the tag whose address is the route parameter
// "tag", cached under "tag" + address. No such tag: the not-found HTTP error,
// nothing cached. Other failures are returned unchanged. Safe from any thread.
http::Handler TagHandler(std::shared_ptr<interfaces::IServiceProvider> services);

}  // namespace handler
