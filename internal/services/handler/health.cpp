/*
 * Answers the liveness check with a constant and the readiness check from the last known database
 * state, pinging only when that state is unknown; both send uncacheable plain text through one
 * helper.
 */
#include "internal/services/handler/health.hpp"

#include <utility>

namespace handler {
namespace {

error::Result<void> Answer(http::RequestContext& ctx, int status, std::string_view text) {
  ctx.SetStatus(status);
  ctx.SetHeader("Content-Type", "text/plain; charset=utf-8");
  ctx.SetHeader("Cache-Control", "no-store");
  ctx.SetBody(text);
  return {};
}

}  // namespace

http::Handler LivezHandler() {
  return [](http::RequestContext& ctx) { return Answer(ctx, 200, "ok\n"); };
}

http::Handler ReadyzHandler(std::shared_ptr<health::Readiness> readiness) {
  return [readiness = std::move(readiness)](http::RequestContext& ctx) -> error::Result<void> {
    health::Readiness::State state = readiness->Known();
    if (state == health::Readiness::State::Unknown) {
      // Check may wait for the database, so it is reached only where blocking is allowed;
      // elsewhere the request is deferred first.
      if (!ctx.MayBlock()) return ctx.Defer();
      state = readiness->Check(ctx) ? health::Readiness::State::Ready
                                    : health::Readiness::State::NotReady;
    }
    if (state == health::Readiness::State::Ready) return Answer(ctx, 200, "ready\n");
    return Answer(ctx, 503, "database unreachable\n");
  };
}

}  // namespace handler
