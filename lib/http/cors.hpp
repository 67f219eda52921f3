// The cross-origin step: open CORS headers on every answer and 204 for every preflight.
#pragma once

#include <string>

#include "lib/error/error.hpp"
#include "lib/http/context.hpp"

namespace http {

// One request through the CORS step:
//   - OPTIONS: "Vary" gains Origin, Access-Control-Request-Method and
//     Access-Control-Request-Headers; "Access-Control-Allow-Origin: *",
//     "Access-Control-Allow-Methods: GET,POST,HEAD,PUT,DELETE,PATCH", the
//     request's non-empty "Access-Control-Request-Headers" copied into
//     "Access-Control-Allow-Headers"; status 204, Flow::Stop.
//   - any other method: "Vary" gains Origin, "Access-Control-Allow-Origin: *",
//     Flow::Next.
// "Vary" names are appended with ", " and never repeated.
Flow CorsStep(RequestContext& ctx);

// The step for App::Use("/", MethodSet::All(), ...). Paths that begin with
// `except` (as middleware prefixes match: letter case aside) pass on untouched,
// OPTIONS included, so an area with its own rules (a logged-in one) gets no
// cross-origin headers at all. Read-only and thread-safe.
Middleware Cors(std::string except = {});

}  // namespace http
