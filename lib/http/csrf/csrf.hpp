// Admin-area guard: refusing cross-site requests that change state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "lib/http/context.hpp"
#include "lib/http/method.hpp"

namespace http::csrf {

// What the browser told about where a request came from: how many
// "Sec-Fetch-Site" and "Origin" headers it sent, and the first of each.
struct RequestOrigin {
  Method method = Method::Get;
  std::size_t secFetchSites = 0;
  std::string_view secFetchSite;
  std::size_t origins = 0;
  std::string_view origin;
};

// True when the request must be refused; `site` is the site's own origin
// ("https://example.org", an optional port). GET, HEAD and OPTIONS always
// pass. Otherwise two of either header are refused (which one would count?);
// "Sec-Fetch-Site" decides when present ("same-origin" and "none" pass);
// without it an "Origin" must be the site's own origin: the same scheme, host
// and port (a default port written out or left away alike, letter case
// aside), so "null", an unreadable origin and any other origin are refused;
// with neither header the request passes (not a browser, or one too old to
// send them).
bool IsCrossSite(const RequestOrigin& request, std::string_view site) noexcept;

// The step for a protected prefix, after the basic-auth step: a cross-site
// request gets 403 with a short plain-text body and Flow::Stop (no error
// handler); anything else passes on. Read-only and thread-safe.
Middleware SameOrigin(std::string site);

// For the one answer of a route that the site's own pages show in a frame (a
// preview): removes the "X-Frame-Options" a step set before and sets `policy`
// as the "Content-Security-Policy", which must name frame-ancestors itself. The
// route's handler calls it, so every other answer under the prefix keeps
// refusing to be framed.
void AllowFramingBySelf(RequestContext& ctx, std::string_view policy);

}  // namespace http::csrf
