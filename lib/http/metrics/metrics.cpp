// The request side of the metrics page.
#include "lib/http/metrics/metrics.hpp"

#include <utility>

namespace http::metrics {

error::Result<void> Serve(const Collector& collector,
                          const std::shared_ptr<const std::string>& page, RequestContext& ctx) {
  if (ctx.GetMethod() != Method::Get)
    return error::Fail(error::Error::Http(405, "Method Not Allowed"));
  ctx.SetStatus(200);
  // Compared as a whole string: a list, another case or a trailing blank gets the HTML page.
  if (ctx.Header("Accept") == "application/json") {
    ctx.SetHeader("Content-Type", "application/json");
    ctx.SetBody(SampleJson(collector.Latest()));
    return {};
  }
  ctx.SetHeader("Content-Type", "text/html; charset=utf-8");
  ctx.SetSharedBody(page);
  return {};
}

Handler Page(std::shared_ptr<const Collector> collector, const PageTexts& texts,
             const PageAssets& assets) {
  // Rendered once here; later requests share this constant string.
  auto page = std::make_shared<const std::string>(PageHtml(texts, assets));
  // The handler co-owns the collector and the page, so both live as long as any copy of it.
  return [collector = std::move(collector), page = std::move(page)](RequestContext& ctx) {
    return Serve(*collector, page, ctx);
  };
}

}  // namespace http::metrics
