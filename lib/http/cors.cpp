/*
 * Lets pages of any origin read the answers, and answers OPTIONS requests itself with a 204 so
 * that they reach no handler. Cors works out the exempt prefix once, when the step is built; the
 * step then compares each path with it and hands the others to CorsStep.
 */
#include "lib/http/cors.hpp"

#include <utility>

#include "lib/http/router.hpp"
#include "lib/text/ascii.hpp"

namespace http {

Flow CorsStep(RequestContext& ctx) {
  ctx.AppendHeaderToken("Vary", "Origin");
  if (ctx.GetMethod() != Method::Options) {
    ctx.SetHeader("Access-Control-Allow-Origin", "*");
    return Flow::Next;
  }
  ctx.AppendHeaderToken("Vary", "Access-Control-Request-Method");
  ctx.AppendHeaderToken("Vary", "Access-Control-Request-Headers");
  ctx.SetHeader("Access-Control-Allow-Origin", "*");
  ctx.SetHeader("Access-Control-Allow-Methods", "GET,POST,HEAD,PUT,DELETE,PATCH");
  const std::string_view requested = ctx.Header("Access-Control-Request-Headers");
  if (!requested.empty()) ctx.SetHeader("Access-Control-Allow-Headers", requested);
  ctx.SetStatus(204);
  return Flow::Stop;
}

Middleware Cors(std::string except) {
  std::string prefix;
  MatchingPath(except, prefix);
  return [prefix = std::move(prefix)](RequestContext& ctx) -> error::Result<Flow> {
    const std::string_view path = ctx.Path();
    // An empty prefix has to be tested for, since each path begins with it and the step would
    // otherwise never add a header.
    if (!prefix.empty() && path.size() >= prefix.size() &&
        text::EqualsIgnoreCase(path.substr(0, prefix.size()), prefix)) {
      return Flow::Next;
    }
    return CorsStep(ctx);
  };
}

}  // namespace http
