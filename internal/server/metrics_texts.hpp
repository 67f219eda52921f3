// The words of the admin area's metrics page, in the blog's language, and where its script lives.
#pragma once

#include <string_view>

#include "lib/http/metrics/metrics.hpp"

namespace server {

// The metrics page in Russian.
const http::metrics::PageTexts& MetricsPageTexts();

// The page's script and style sheet under web/ (js/metrics.js,
// css/metrics.css), with `version` (STATIC_VERSION) in their addresses like
// the other style sheets, so a browser fetches them again after a change.
http::metrics::PageAssets MetricsPageAssets(std::string_view version);

}  // namespace server
