// Picks the representation a GET or HEAD request gets and answers its conditional headers.
#pragma once

#include <ctime>
#include <string_view>

#include "lib/http/context.hpp"
#include "lib/http/representation/variants.hpp"

namespace http::representation {

// What the answer says about caching besides the entity tag.
struct Caching {
  std::string_view contentType;
  // The Cache-Control value; empty: none is sent.
  std::string_view cacheControl;
  // The HTTP date of the last change and the same in seconds; empty: the
  // resource has none, and If-Modified-Since is not looked at.
  std::string_view lastModified;
  std::time_t modified = 0;
};

// Answers a GET or HEAD request from `variants`: the smallest variant the
// request's Accept-Encoding allows (identity when it sends none). Sets ETag,
// Cache-Control, Last-Modified and, when there are several variants, adds
// "Accept-Encoding" to Vary. When If-None-Match lists the variant's tag (weak
// comparison; "*" matches any) or, without If-None-Match, If-Modified-Since is
// not older than the last change, sets status 304, removes Content-Type and
// returns nullptr: no body goes out. Otherwise sets Content-Type and, for a
// compressed variant, Content-Encoding, and returns the variant whose body the
// caller sends (copied or shared; the status is left as it is). Allocates
// nothing once the response's header strings have grown.
const Variant* Represent(RequestContext& ctx, const Variants& variants, const Caching& caching);

// Whether an If-None-Match value lists `etag` (weak comparison) or is "*".
bool NoneMatchLists(std::string_view header, std::string_view etag) noexcept;

}  // namespace http::representation
