// One article at "/article/:article", with the sidebar of newest articles and tags.
#pragma once

#include <memory>

#include "internal/interfaces/service_provider.hpp"
#include "lib/http/context.hpp"

namespace handler {

// Renders "article" in "_layout" for the article whose address is the route
// parameter "article", cached under "article" + address. A missing or
// inactive article is the not-found HTTP error and caches nothing; other
// failures are returned unchanged. Safe from any thread.
http::Handler ArticleHandler(std::shared_ptr<interfaces::IServiceProvider> services);

}  // namespace handler
