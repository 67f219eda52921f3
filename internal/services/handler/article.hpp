// One article at "/article/:article", with the sidebar of newest articles and tags.
#pragma once

#include <memory>
#include <string_view>

#include "internal/interfaces/service_provider.hpp"
#include "internal/models/article.hpp"
#include "lib/context/context.hpp"
#include "lib/error/error.hpp"
#include "lib/http/context.hpp"
#include "lib/view/value.hpp"

namespace handler {

// The view data of "article" for the article at `address`: the head texts from
// its meta fields, "pageTitle", "article", the three newest articles as
// "sidebarArticles" and the tags in use as "sidebarTags" (both lists shared
// through the cache), and links built from SITE_URL. Reads the article, then
// the tags in use, then the previews. A missing or inactive article is the
// not-found HTTP error; other failures, an unreadable date of the article or
// of a sidebar entry included, are returned unchanged.
error::Result<view::ViewData> BuildArticlePage(const interfaces::IServiceProvider& services,
                                               const context::Context& ctx,
                                               std::string_view address);

// Where the sidebar's lists come from: shared through the cache by the pages of
// one cache generation, or read afresh and kept nowhere (the previews).
enum class SidebarLists { Shared, Fresh };

// The same view data for an article already read, active or not (the previews
// of the administration show drafts and unsaved edits as readers would see
// them). Reads the tags in use, then the previews; the failures as above.
error::Result<view::Map> ArticlePageData(const interfaces::IServiceProvider& services,
                                         const context::Context& ctx,
                                         const models::Article& article, SidebarLists lists);

// Renders "article" in "_layout" for the article whose address is the route
// parameter "article", percent-decoded as UTF-8 (not decodable: not found),
// cached under "article" + the decoded address. A missing or
// inactive article is the not-found HTTP error and caches nothing; other
// failures are returned unchanged. Safe from any thread.
http::Handler ArticleHandler(std::shared_ptr<interfaces::IServiceProvider> services);

}  // namespace handler
