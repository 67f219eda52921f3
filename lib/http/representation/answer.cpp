/*
 * Chooses which variant answers a request and whether its body needs sending at all. The accepted
 * codings select the variant first, because If-None-Match is then checked against that variant's
 * own tag. The outcome reaches the caller in two ways: headers and status on the context, and a
 * pointer that is null when no body follows.
 */
#include "lib/http/representation/answer.hpp"

#include "lib/http/representation/http_date.hpp"
#include "lib/text/ascii.hpp"

namespace http::representation {

bool NoneMatchLists(std::string_view header, std::string_view etag) noexcept {
  header = text::TrimBlanks(header);
  if (header == "*") return true;
  while (!header.empty()) {
    while (!header.empty() &&
           (header.front() == ',' || header.front() == ' ' || header.front() == '\t')) {
      header.remove_prefix(1);
    }
    // Dropping the weak mark lets W/"a" match "a"; `etag` must therefore come quoted and without
    // the mark.
    if (header.starts_with("W/")) header.remove_prefix(2);
    if (header.empty() || header.front() != '"') return false;
    const std::size_t close = header.find('"', 1);
    if (close == std::string_view::npos) return false;
    if (header.substr(0, close + 1) == etag) return true;
    header.remove_prefix(close + 1);
  }
  return false;
}

const Variant* Represent(RequestContext& ctx, const Variants& variants, const Caching& caching) {
  const Variant& variant = variants.For(
      ReadAcceptEncoding(ctx.Header("Accept-Encoding"), ctx.HasHeader("Accept-Encoding")));
  // These headers are set before the conditional check so that a 304 carries them as well.
  ctx.SetHeader("ETag", variant.etag);
  if (!caching.cacheControl.empty()) ctx.SetHeader("Cache-Control", caching.cacheControl);
  if (!caching.lastModified.empty()) ctx.SetHeader("Last-Modified", caching.lastModified);
  if (variants.Varies()) ctx.AppendHeaderToken("Vary", "Accept-Encoding");

  bool notModified = false;
  // A present If-None-Match settles the matter alone: even when no tag matches, the date is not
  // consulted.
  if (ctx.HasHeader("If-None-Match")) {
    notModified = NoneMatchLists(ctx.Header("If-None-Match"), variant.etag);
  } else if (!caching.lastModified.empty()) {
    notModified = NotModifiedSince(ctx.Header("If-Modified-Since"), caching.modified);
  }
  if (notModified) {
    ctx.SetStatus(304);
    ctx.RemoveHeader("Content-Type");
    ctx.RemoveHeader("Content-Encoding");
    return nullptr;
  }
  ctx.SetHeader("Content-Type", caching.contentType);
  if (variant.coding == Coding::Identity) {
    ctx.RemoveHeader("Content-Encoding");
  } else {
    ctx.SetHeader("Content-Encoding", CodingName(variant.coding));
  }
  return &variant;
}

}  // namespace http::representation
