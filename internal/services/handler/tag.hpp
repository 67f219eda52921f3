// The articles of one tag at "/tag/:tag".
#pragma once

#include <memory>

#include "internal/interfaces/service_provider.hpp"
#include "lib/http/context.hpp"

namespace handler {

// Renders "tag" in "_layout" for the tag whose address is the route parameter
// "tag", cached under "tag" + address. No such tag: the not-found HTTP error,
// nothing cached. Other failures are returned unchanged. Safe from any thread.
http::Handler TagHandler(std::shared_ptr<interfaces::IServiceProvider> services);

}  // namespace handler
