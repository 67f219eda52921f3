// Same-origin decisions from Fetch Metadata and Origin.
#include "lib/http/csrf/csrf.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "lib/text/ascii.hpp"

namespace http::csrf {
namespace {

using text::EqualsIgnoreCase;

// The three fields are views into the parsed text, so an Origin must not outlive the string it
// came from.
struct Origin {
  std::string_view scheme;
  std::string_view host;
  std::string_view port;  // written out or the scheme's default
};

// "scheme://host[:port]" and nothing else; the host may be "[v6]". Nothing
// when malformed or of a scheme without a default port.
std::optional<Origin> ParseOrigin(std::string_view text) {
  const std::size_t schemeEnd = text.find("://");
  if (schemeEnd == std::string_view::npos) return std::nullopt;
  Origin o;
  o.scheme = text.substr(0, schemeEnd);
  std::string_view rest = text.substr(schemeEnd + 3);
  if (rest.empty() || rest.find_first_of("/?#@") != std::string_view::npos) return std::nullopt;
  std::size_t hostEnd;
  // An IPv6 host has colons of its own, so its end is the closing bracket, which stays part of the
  // host. For "[::1]:8080" the host is "[::1]" and the rest ":8080".
  if (rest.front() == '[') {
    hostEnd = rest.find(']');
    if (hostEnd == std::string_view::npos) return std::nullopt;
    ++hostEnd;
  } else {
    // Without a colon, find returns npos, and min turns that into the full length.
    hostEnd = std::min(rest.find(':'), rest.size());
  }
  o.host = rest.substr(0, hostEnd);
  rest.remove_prefix(hostEnd);
  if (o.host.empty()) return std::nullopt;
  if (!rest.empty()) {
    if (rest.front() != ':' || rest.size() == 1) return std::nullopt;
    o.port = rest.substr(1);
    for (char c : o.port) {
      if (c < '0' || c > '9') return std::nullopt;
    }
  } else if (EqualsIgnoreCase(o.scheme, "https")) {
    o.port = "443";
  } else if (EqualsIgnoreCase(o.scheme, "http")) {
    o.port = "80";
  } else {
    return std::nullopt;
  }
  return o;
}

// Two texts that cannot be parsed are not the same origin, so "null" does not match "null". Ports
// are compared as text after defaults are filled in.
bool SameOrigin(std::string_view a, std::string_view b) {
  const auto x = ParseOrigin(a);
  const auto y = ParseOrigin(b);
  return x && y && EqualsIgnoreCase(x->scheme, y->scheme) && EqualsIgnoreCase(x->host, y->host) &&
         x->port == y->port;
}

}  // namespace

bool IsCrossSite(const RequestOrigin& r, std::string_view site) noexcept {
  if (r.method == Method::Get || r.method == Method::Head || r.method == Method::Options)
    return false;
  if (r.secFetchSites > 1 || r.origins > 1) return true;
  if (r.secFetchSites == 1) return !(r.secFetchSite == "same-origin" || r.secFetchSite == "none");
  // If `site` itself cannot be parsed, every request decided here is refused.
  if (r.origins == 1) return !SameOrigin(r.origin, site);
  return false;
}

Middleware SameOrigin(std::string site) {
  return [site = std::move(site)](RequestContext& ctx) -> error::Result<Flow> {
    // The order must follow the fields of RequestOrigin: the two counts share a type, as do the
    // two views, so a swap would still compile.
    const RequestOrigin request{ctx.GetMethod(), ctx.HeaderCount("Sec-Fetch-Site"),
                                ctx.Header("Sec-Fetch-Site"), ctx.HeaderCount("Origin"),
                                ctx.Header("Origin")};
    if (!IsCrossSite(request, site)) return Flow::Next;
    // Headers set earlier stay, as on the 401 of the basic-auth step.
    ctx.SetStatus(403);
    ctx.SetHeader("Content-Type", "text/plain; charset=utf-8");
    ctx.SetBody("Forbidden: cross-site request");
    return Flow::Stop;
  };
}

void AllowFramingBySelf(RequestContext& ctx, std::string_view policy) {
  // A browser that does not know frame-ancestors would still obey a remaining "DENY", whatever the
  // policy allows.
  ctx.RemoveHeader("X-Frame-Options");
  ctx.SetHeader("Content-Security-Policy", policy);
}

}  // namespace http::csrf
