// The blog's figures for Prometheus: requests, the page cache, the database pool, mail, the
// process.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "internal/interfaces/cache.hpp"
#include "internal/interfaces/database.hpp"
#include "lib/http/context.hpp"
#include "lib/http/metrics/collector.hpp"
#include "lib/http/request_stats.hpp"

namespace metrics {

// Everything the page shows, gathered at one request.
struct Figures {
  http::RequestStats requests;
  interfaces::CacheFigures cache;
  std::optional<interfaces::PoolFigures> pool;  // none without a database
  std::uint64_t mailsSent = 0;
  std::uint64_t mailsHeldBack = 0;  // by the rate limit
  std::uint64_t mailsFailed = 0;
  std::uint64_t accessLogDropped = 0;
  http::metrics::Sample process;  // the metrics page's latest sample
};

// The figures in the text exposition format 0.0.4. Request counts appear per
// route and status class once a route has answered.
std::string PrometheusText(const Figures& figures);

// 200 with PrometheusText(gather()) and the format's Content-Type.
http::Handler PrometheusHandler(std::function<Figures()> gather);

}  // namespace metrics
