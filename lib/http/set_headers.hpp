// A step that puts fixed headers on every answer below its prefix.
#pragma once

#include "lib/http/context.hpp"

namespace http {

// Sets each of `headers` (replacing any of the same name set before) and
// passes on, so they stay on whatever answers later: a step's refusal, a
// page, a redirect, the error page. An entry after it that sets the same
// header wins (a handler that needs another Content-Security-Policy sets its
// own). Read-only and thread-safe; decides on nothing, so register it
// Reads::HeadOnly.
Middleware SetHeaders(HeaderList headers);

}  // namespace http
