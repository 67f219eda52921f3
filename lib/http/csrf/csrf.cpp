// Same-origin decisions from Fetch Metadata and Origin.
#include "lib/http/csrf/csrf.hpp"

#include <optional>

#include "lib/text/ascii.hpp"

namespace http::csrf {
namespace {

using text::EqualsIgnoreCase;

struct Authority {
  std::string_view host;
  std::string_view port;  // empty: the scheme's default
};

// "host", "host:port", "[v6]" or "[v6]:port"; nothing when malformed.
std::optional<Authority> SplitAuthority(std::string_view text) {
  if (text.empty()) return std::nullopt;
  Authority a;
  std::size_t host_end;
  if (text.front() == '[') {
    host_end = text.find(']');
    if (host_end == std::string_view::npos) return std::nullopt;
    ++host_end;
  } else {
    host_end = text.find(':');
    if (host_end == std::string_view::npos) host_end = text.size();
  }
  a.host = text.substr(0, host_end);
  std::string_view rest = text.substr(host_end);
  if (!rest.empty()) {
    if (rest.front() != ':') return std::nullopt;
    a.port = rest.substr(1);
    for (char c : a.port) {
      if (c < '0' || c > '9') return std::nullopt;
    }
  }
  if (a.host.empty()) return std::nullopt;
  return a;
}

bool SameAuthority(std::string_view origin, std::string_view host_header) {
  const std::size_t scheme_end = origin.find("://");
  if (scheme_end == std::string_view::npos) return false;
  const std::string_view scheme = origin.substr(0, scheme_end);
  const std::string_view default_port = EqualsIgnoreCase(scheme, "https")  ? "443"
                                        : EqualsIgnoreCase(scheme, "http") ? "80"
                                                                           : "";
  // An Origin is scheme://host[:port] and nothing else.
  std::string_view rest = origin.substr(scheme_end + 3);
  if (rest.find_first_of("/?#@") != std::string_view::npos) return false;
  auto from = SplitAuthority(rest);
  auto to = SplitAuthority(host_header);
  if (!from || !to) return false;
  const auto effective = [&](std::string_view port) { return port.empty() ? default_port : port; };
  return EqualsIgnoreCase(from->host, to->host) && effective(from->port) == effective(to->port);
}

}  // namespace

bool IsCrossSite(const RequestOrigin& r) noexcept {
  if (r.method == Method::Get || r.method == Method::Head || r.method == Method::Options)
    return false;
  if (r.hasSecFetchSite) return !(r.secFetchSite == "same-origin" || r.secFetchSite == "none");
  if (r.hasOrigin) return r.origin == "null" || !SameAuthority(r.origin, r.host);
  return false;
}

Flow SameOriginStep(RequestContext& ctx) {
  const RequestOrigin request{ctx.GetMethod(),
                              ctx.HasHeader("Sec-Fetch-Site"),
                              ctx.Header("Sec-Fetch-Site"),
                              ctx.HasHeader("Origin"),
                              ctx.Header("Origin"),
                              ctx.Header("Host")};
  if (!IsCrossSite(request)) return Flow::Next;
  // Headers set earlier (CORS) stay, as on the 401 of the basic-auth step.
  ctx.SetStatus(403);
  ctx.SetHeader("Content-Type", "text/plain; charset=utf-8");
  ctx.SetBody("Forbidden: cross-site request");
  return Flow::Stop;
}

Middleware SameOrigin() {
  return [](RequestContext& ctx) -> error::Result<Flow> { return SameOriginStep(ctx); };
}

Middleware DenyFraming() {
  return [](RequestContext& ctx) -> error::Result<Flow> {
    ctx.SetHeader("X-Frame-Options", "DENY");
    ctx.SetHeader("Content-Security-Policy", "frame-ancestors 'none'");
    return Flow::Next;
  };
}

void AllowFramingBySelf(RequestContext& ctx, std::string_view policy) {
  ctx.RemoveHeader("X-Frame-Options");
  ctx.SetHeader("Content-Security-Policy", policy);
}

}  // namespace http::csrf
