// Admin-area guards: refusing cross-site requests that change state, and forbidding framing.
#pragma once

#include <string_view>

#include "lib/http/context.hpp"
#include "lib/http/method.hpp"

namespace http::csrf {

// What the browser told about where a request came from; `has*` tells an
// absent header apart from an empty one.
struct RequestOrigin {
  Method method = Method::Get;
  bool hasSecFetchSite = false;
  std::string_view secFetchSite;
  bool hasOrigin = false;
  std::string_view origin;
  std::string_view host;  // the "Host" request header
};

// True when the request must be refused. GET, HEAD and OPTIONS always pass.
// Otherwise "Sec-Fetch-Site" decides when present ("same-origin" and "none"
// pass); without it, an "Origin" of "null", an unreadable one, or one whose
// host and port differ from "Host" is refused; with neither header the
// request passes (not a browser, or one too old to send them).
bool IsCrossSite(const RequestOrigin& request) noexcept;

// The step for a protected prefix, after the basic-auth step: a cross-site
// request gets 403 with a short plain-text body and Flow::Stop (no error
// handler); anything else passes on.
Flow SameOriginStep(RequestContext& ctx);
Middleware SameOrigin();

// Forbids showing the answer inside a frame of any page: sets
// "X-Frame-Options: DENY" and "Content-Security-Policy: frame-ancestors 'none'"
// (the form newer browsers honour) and passes on. Headers set before a
// handler runs stay on its answer, renders and redirects included.
Middleware DenyFraming();

// For the one answer of a route that the site's own pages show in a frame (a
// preview): removes the "X-Frame-Options" DenyFraming set and sets `policy` as
// the "Content-Security-Policy", which must name frame-ancestors itself. The
// route's handler calls it, so every other answer under the prefix keeps
// refusing to be framed.
void AllowFramingBySelf(RequestContext& ctx, std::string_view policy);

}  // namespace http::csrf
