// The metrics page: live charts, or the latest sample as JSON.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "lib/error/error.hpp"
#include "lib/http/context.hpp"
#include "lib/http/metrics/collector.hpp"

namespace http::metrics {

// The words of the page, in the language of the site that shows it; English
// unless the caller says otherwise. Plain text: escaped where the page puts it.
struct PageTexts {
  std::string language = "en";           // the page's lang attribute
  std::string locale = "en-GB";          // how the time of the last update is written
  std::string title = "Server metrics";  // the document title and the heading
  std::string loading = "Loading…";      // the status line until the first answer
  // The headings of the four charts.
  std::string cpu = "CPU";
  std::string memory = "Memory";
  std::string responseTime = "Response time";
  std::string connections = "Open connections";
  // Bytes to terabytes, after a space (each without blanks); and milliseconds.
  std::array<std::string, 5> byteUnits = {"B", "KB", "MB", "GB", "TB"};
  std::string milliseconds = "ms";
  // Under each chart: pointsBefore, the number of points shown, pointsAfter.
  std::string pointsBefore = "last ";
  std::string pointsAfter = " samples";
  // The lines of the charts.
  std::string process = "process";
  std::string host = "host";
  std::string hostUsed = "host, used";
  std::string hostTotal = "host, total";
  std::string metricsRequest = "metrics request";
  // The status line: updatedAt, the time, loadAverage, the one-minute load
  // average; or failed and the reason.
  std::string updatedAt = "Updated at ";
  std::string loadAverage = " · one-minute load average: ";
  std::string failed = "Could not fetch the figures: ";
};

// Where the page's script and style sheet are served from (in this
// repository: web/js/metrics.js and web/css/metrics.css). The page itself
// holds no script and no style, so a Content-Security-Policy of 'self' covers it.
struct PageAssets {
  std::string script = "/js/metrics.js";
  std::string style = "/css/metrics.css";
};

// The page in `texts`: four line charts, which the script draws from the
// page's own JSON requests; it finds the texts in data attributes of <body>.
std::string PageHtml(const PageTexts& texts, const PageAssets& assets = {});

// Answers one request from `collector`:
//   - any method but GET (HEAD too): failure 405 "Method Not Allowed";
//   - "Accept" exactly "application/json": 200, application/json, SampleJson;
//   - otherwise: 200, "text/html; charset=utf-8", `page`.
error::Result<void> Serve(const Collector& collector,
                          const std::shared_ptr<const std::string>& page, RequestContext& ctx);

// The handler of the page, over a collector the application starts (see
// App::AddBackground) and the page built once from `texts` and `assets`.
Handler Page(std::shared_ptr<const Collector> collector, const PageTexts& texts = {},
             const PageAssets& assets = {});

}  // namespace http::metrics
