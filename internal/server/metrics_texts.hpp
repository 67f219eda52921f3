// The words of the admin area's metrics page, in the blog's language.
#pragma once

#include "lib/http/metrics/metrics.hpp"

namespace server {

// The metrics page in Russian.
const http::metrics::PageTexts& MetricsPageTexts();

}  // namespace server
