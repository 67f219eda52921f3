// The sitemap at "/sitemap.xml" and "/robots.txt", which names it.
#pragma once

#include <memory>

#include "internal/interfaces/service_provider.hpp"
#include "lib/context/context.hpp"
#include "lib/error/error.hpp"
#include "lib/http/context.hpp"
#include "lib/view/value.hpp"

namespace handler {

// The view data of "sitemap.xml": "urls", the main page (last modified at the
// newest publication), every active article with its publication time, then
// every tag in use, from the cache's shared lists; at most 50,000 entries.
// Repository failures and unreadable dates are returned unchanged.
error::Result<view::ViewData> BuildSitemap(const interfaces::IServiceProvider& services,
                                           const context::Context& ctx);

// Renders the template "sitemap.xml" alone, as "application/xml;
// charset=utf-8": the main page, every active article and every tag in use,
// cached under "sitemap.xml" (the main page with the newest publication time).
// Repository and date failures are returned unchanged. Safe from any thread.
http::Handler SitemapHandler(std::shared_ptr<interfaces::IServiceProvider> services);

// Answers with a robots.txt that allows everything and names the sitemap,
// as "text/plain; charset=utf-8". Built once; never fails.
http::Handler RobotsHandler(std::shared_ptr<interfaces::IServiceProvider> services);

}  // namespace handler
