/*
 * Moves the header list into a closure that applies it to each request's context.
 */
#include "lib/http/set_headers.hpp"

#include <utility>

namespace http {

Middleware SetHeaders(HeaderList headers) {
  return [headers = std::move(headers)](RequestContext& ctx) -> error::Result<Flow> {
    // List order matters: of two entries with one name, the later value stays.
    for (const auto& [name, value] : headers) ctx.SetHeader(name, value);
    return Flow::Next;
  };
}

}  // namespace http
