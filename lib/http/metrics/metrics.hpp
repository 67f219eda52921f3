// The metrics page of the admin area: live charts, or the latest sample as JSON.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "lib/error/error.hpp"
#include "lib/http/context.hpp"
#include "lib/http/metrics/collector.hpp"

namespace http::metrics {

// The fixed HTML page: four line charts fed by its own JSON requests.
std::string_view PageHtml() noexcept;

// Answers one request from `collector`:
//   - any method but GET (HEAD too): failure 405 "Method Not Allowed";
//   - "Accept" exactly "application/json": 200, application/json, SampleJson;
//   - otherwise: 200, "text/html; charset=utf-8", PageHtml().
error::Result<void> Serve(const Collector& collector, RequestContext& ctx);

// The handler for App::Add(kGetHead, "/admin/metrics", ...). It starts a
// Collector (first sample at once, then every `interval`) that lives as long
// as the last copy of the handler.
Handler Page(std::chrono::milliseconds interval = std::chrono::seconds(3));

}  // namespace http::metrics
