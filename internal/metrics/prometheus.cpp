/*
 * Turns one set of figures into Prometheus text and serves it over HTTP. The handler calls its
 * gather function at each request and hands the result to PrometheusText, which writes through a
 * single Exposition: requests first, then the page cache, the pool, mail, and the process and
 * host. Each family is declared just before its samples, so an added figure needs both calls, or
 * one of the two small helpers that make them together. No figures are kept here between requests.
 */
#include "internal/metrics/prometheus.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "lib/http/metrics/exposition.hpp"

namespace metrics {
namespace {

// Indexed by the same position as the inner counts of stats.byClass, so the order is fixed: index
// 1 must stay "2xx".
constexpr std::array<std::string_view, http::kStatusClasses> kClassNames = {"1xx", "2xx", "3xx",
                                                                            "4xx", "5xx"};

void Requests(const http::RequestStats& stats, http::metrics::Exposition& out) {
  out.Family("blog_http_requests_total", "counter",
             "Requests answered, by the route (or step) that answered and status class.");
  // Bounded by the shorter of the two lists, so a label without counts, or counts without a label,
  // is passed over instead of read out of range.
  for (std::size_t label = 0; label < stats.labels.size() && label < stats.byClass.size();
       ++label) {
    for (std::size_t c = 0; c < http::kStatusClasses; ++c) {
      const std::uint64_t count = stats.byClass[label][c];
      // A row {0, 90, 4, 6, 1} gives four samples, 2xx to 5xx; a series is absent, not zero, until
      // its first request.
      if (count == 0) continue;
      out.Sample("blog_http_requests_total", count,
                 {{"route", stats.labels[label]}, {"status_class", kClassNames[c]}});
    }
  }
  out.Histogram("blog_http_request_duration_seconds",
                "Time from a request's head to the last byte of its answer.", http::kDurationBounds,
                stats.buckets, stats.seconds);
  out.Family("blog_http_not_modified_total", "counter", "Answers 304 Not Modified.");
  out.Sample("blog_http_not_modified_total", stats.notModified);
}

// For a family with exactly one sample and no labels. Labelled families call Family once and
// Sample repeatedly, as going through here would declare the family again for each sample.
void Counter(http::metrics::Exposition& out, std::string_view name, std::string_view help,
             std::uint64_t value) {
  out.Family(name, "counter", help);
  out.Sample(name, value);
}

void Gauge(http::metrics::Exposition& out, std::string_view name, std::string_view help,
           double value) {
  out.Family(name, "gauge", help);
  out.Sample(name, value);
}

}  // namespace

std::string PrometheusText(const Figures& f) {
  http::metrics::Exposition out;
  Requests(f.requests, out);

  Counter(out, "blog_page_cache_hits_total", "Pages sent from the page cache.", f.cache.hits);
  Counter(out, "blog_page_cache_misses_total", "Page requests the page cache could not answer.",
          f.cache.misses);
  Counter(out, "blog_page_cache_builds_total", "Pages built for the page cache.", f.cache.builds);
  Gauge(out, "blog_page_cache_entries", "Pages in the page cache.",
        static_cast<double>(f.cache.entries));
  Gauge(out, "blog_page_cache_bytes", "Bytes the page cache counts for its pages.",
        static_cast<double>(f.cache.bytes));

  // Without a pool these families are left out entirely, so a blog with no database does not look
  // like one whose pool is idle.
  if (f.pool) {
    out.Family("blog_db_pool_connections", "gauge", "Database connections by state.");
    out.Sample("blog_db_pool_connections", static_cast<double>(f.pool->inUse),
               {{"state", "in_use"}});
    out.Sample("blog_db_pool_connections", static_cast<double>(f.pool->idle), {{"state", "idle"}});
    Counter(out, "blog_db_pool_opened_total", "Database connections opened (logins).",
            f.pool->opened);
  }

  Counter(out, "blog_mail_sent_total", "Failure mails sent.", f.mailsSent);
  Counter(out, "blog_mail_held_back_total", "Failure mails held back by the rate limit.",
          f.mailsHeldBack);
  Counter(out, "blog_mail_failed_total", "Failure mails whose sending failed.", f.mailsFailed);
  Counter(out, "blog_access_log_dropped_total",
          "Access log lines dropped because the writer was behind.", f.accessLogDropped);

  const http::metrics::Sample& p = f.process;
  // The value goes out as it was sampled; the division named in the help text is not done here.
  Gauge(out, "blog_process_cpu_percent",
        "The process's CPU use since it started, in percent, divided by 10.", p.processCpu);
  Gauge(out, "blog_process_resident_memory_bytes", "Resident memory of the process.",
        static_cast<double>(p.processRam));
  Gauge(out, "blog_process_tcp_connections", "TCP sockets the process holds.",
        static_cast<double>(p.processConns));
  Gauge(out, "blog_host_cpu_percent", "Busy time of all processors since the previous sample.",
        p.hostCpu);
  Gauge(out, "blog_host_memory_used_bytes", "Memory in use on the host.",
        static_cast<double>(p.hostRam));
  Gauge(out, "blog_host_memory_total_bytes", "Memory of the host.",
        static_cast<double>(p.hostTotalRam));
  Gauge(out, "blog_host_load1", "The host's one-minute load average.", p.loadAvg);
  Gauge(out, "blog_host_tcp_connections", "TCP sockets of the host.",
        static_cast<double>(p.hostConns));
  return out.Text();
}

// The handler owns gather and calls it anew at each request, so whatever gather refers to must
// live as long as the handler.
http::Handler PrometheusHandler(std::function<Figures()> gather) {
  return [gather = std::move(gather)](http::RequestContext& ctx) -> error::Result<void> {
    ctx.SetStatus(200);
    ctx.SetHeader("Content-Type", http::metrics::kExpositionType);
    ctx.SetBody(PrometheusText(gather()));
    return {};
  };
}

}  // namespace metrics
