// The request side of the metrics page.
#include "lib/http/metrics/metrics.hpp"

namespace http::metrics {

error::Result<void> Serve(const Collector& collector, RequestContext& ctx) {
  if (ctx.GetMethod() != Method::Get)
    return error::Fail(error::Error::Http(405, "Method Not Allowed"));
  ctx.SetStatus(200);
  if (ctx.Header("Accept") == "application/json") {
    ctx.SetHeader("Content-Type", "application/json");
    ctx.SetBody(SampleJson(collector.Latest()));
    return {};
  }
  ctx.SetHeader("Content-Type", "text/html; charset=utf-8");
  ctx.SetBody(std::string(PageHtml()));
  return {};
}

Handler Page(std::chrono::milliseconds interval) {
  auto collector = std::make_shared<const Collector>(interval);
  return [collector](RequestContext& ctx) { return Serve(*collector, ctx); };
}

}  // namespace http::metrics
