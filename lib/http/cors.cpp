#include "lib/http/cors.hpp"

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

Middleware Cors() {
  return [](RequestContext& ctx) -> error::Result<Flow> { return CorsStep(ctx); };
}

}  // namespace http
