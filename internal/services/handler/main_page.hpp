// The article list at "/".
#pragma once

#include <memory>

#include "internal/interfaces/service_provider.hpp"
#include "lib/http/context.hpp"

namespace handler {

// Renders "index" in "_layout" with every active article, newest first,
// cached under "all-preview-articles". Repository and date failures are
// returned unchanged. The handler keeps `services` and is safe from any thread.
http::Handler MainPageHandler(std::shared_ptr<interfaces::IServiceProvider> services);

}  // namespace handler
