// The sitemap at "/sitemap.xml" and "/robots.txt", which names it.
#pragma once

#include <memory>

#include "internal/interfaces/service_provider.hpp"
#include "lib/http/context.hpp"

namespace handler {

// Renders the template "sitemap.xml" alone, as "application/xml;
// charset=utf-8": the main page, every active article and every tag in use,
// cached under "sitemap.xml" (the main page with the newest publication time).
// Repository and date failures are returned unchanged. Safe from any thread.
http::Handler SitemapHandler(std::shared_ptr<interfaces::IServiceProvider> services);

// Answers with a robots.txt that allows everything and names the sitemap,
// as "text/plain; charset=utf-8". Built once; never fails.
http::Handler RobotsHandler(std::shared_ptr<interfaces::IServiceProvider> services);

}  // namespace handler
