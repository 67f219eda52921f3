// The Atom feed of the newest articles at "/feed.xml".
#pragma once

#include <memory>

#include "internal/interfaces/service_provider.hpp"
#include "lib/context/context.hpp"
#include "lib/error/error.hpp"
#include "lib/http/context.hpp"
#include "lib/view/value.hpp"

namespace handler {

// The view data of "feed.xml": "title", "siteURL", "feedURL", "updated" (the
// newest entry's time, or now for an empty feed) and "entries", the 20 newest
// of the cache's shared preview list, each read whole by GetByID with its tags
// (GetByArticleID). An article gone or hidden since the list was read is left
// out. Repository failures and unreadable dates are returned unchanged.
error::Result<view::ViewData> BuildFeed(const interfaces::IServiceProvider& services,
                                        const context::Context& ctx);

// Renders the template "feed.xml" alone, as "application/atom+xml;
// charset=utf-8": the 20 newest active articles with their text and tags,
// cached under "feed.xml" like the pages. Repository and date failures are
// returned unchanged. Safe from any thread.
http::Handler FeedHandler(std::shared_ptr<interfaces::IServiceProvider> services);

}  // namespace handler
