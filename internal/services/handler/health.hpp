// The health checks of a service manager or load balancer: /livez and /readyz.
#pragma once

#include <memory>

#include "internal/health/readiness.hpp"
#include "lib/http/context.hpp"

namespace handler {

// 200 "ok" while the process serves. Plain text, Cache-Control: no-store.
http::Handler LivezHandler();

// 200 "ready" when the database answered its last ping, 503 "database
// unreachable" otherwise (plain text, Cache-Control: no-store). A known
// outcome answers on the network thread; a ping that is due runs on the
// blocking pool (health::Readiness pings at most once a second).
http::Handler ReadyzHandler(std::shared_ptr<health::Readiness> readiness);

}  // namespace handler
