// The Atom feed of the newest articles at "/feed.xml".
#pragma once

#include <memory>

#include "internal/interfaces/service_provider.hpp"
#include "lib/http/context.hpp"

namespace handler {

// Renders the template "feed.xml" alone, as "application/atom+xml;
// charset=utf-8": the 20 newest active articles with their text and tags,
// cached under "feed.xml" like the pages. Repository and date failures are
// returned unchanged. Safe from any thread.
http::Handler FeedHandler(std::shared_ptr<interfaces::IServiceProvider> services);

}  // namespace handler
