// The request side of the static-file step.
#include "lib/http/static/static.hpp"

#include <filesystem>
#include <system_error>

#include "lib/http/representation/answer.hpp"
#include "lib/http/static/path.hpp"

namespace http::static_files {
namespace {

std::string AbsoluteRoot(std::string_view directory) {
  std::error_code ec;
  std::filesystem::path root = std::filesystem::absolute(std::filesystem::path(directory), ec);
  if (ec) root = std::filesystem::path(directory);
  std::string text = root.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// A request for "name.css?v=3": the page that links a file names its version,
// so the answer never changes and may be kept for a year.
bool AsksForVersion(std::string_view query) {
  return query.starts_with("v=") || query.find("&v=") != std::string_view::npos;
}

constexpr std::string_view kVersionedCaching = "public, max-age=31536000, immutable";
constexpr std::string_view kCaching = "public, max-age=3600";

// Whether a segment of the normalised `path` begins with ".". Most paths have
// no dot at all, so the search is for dots, not for slashes.
bool HasHiddenSegment(std::string_view path) noexcept {
  for (std::size_t dot = path.find('.'); dot != std::string_view::npos;
       dot = path.find('.', dot + 1)) {
    if (dot > 0 && path[dot - 1] == '/') return true;
  }
  return false;
}

}  // namespace

FileServer::FileServer(std::string_view directory, CacheTiming timing, CacheLimits limits)
    : cache_(std::make_unique<FileCache>(AbsoluteRoot(directory), timing, limits)) {}

error::Result<Flow> FileServer::Serve(RequestContext& ctx) const {
  // Runs before the routes on every GET and HEAD: the decoded path goes into
  // the request's scratch string so that a page request allocates nothing
  // here. Nothing after this step needs it.
  std::string& path = ctx.Scratch();
  if (!NormaliseRequestPath(ctx.Path(), path)) {
    ctx.ResetResponse();
    ctx.SetStatus(400);
    ctx.SetHeader("Content-Type", "text/plain; charset=utf-8");
    ctx.SetBody("Are you a hacker?");
    return Flow::Stop;
  }

  // A name that begins with "." is hidden (.env, .git): nothing below such a
  // segment is served, and the request goes on as if there were no file.
  if (HasHiddenSegment(path)) {
    ctx.ResetResponse();
    return Flow::Next;
  }

  bool found = false;
  bool notModified = false;
  auto read = cache_->Read(path, [&](const CachedFile* file) {
    if (file == nullptr) return;
    found = true;
    const representation::Variant* variant = representation::Represent(
        ctx, file->variants,
        {.contentType = file->contentType,
         .cacheControl = AsksForVersion(ctx.Query()) ? kVersionedCaching : kCaching,
         .lastModified = file->lastModified,
         .modified = file->modified});
    notModified = variant == nullptr;
    // Copied into the connection's own body buffer, which keeps its capacity
    // from request to request, so hot files bounce no reference count between
    // threads. The server sends HEAD answers without the body but with its length.
    if (variant != nullptr) ctx.SetBody(variant->body);
  });
  if (!read) return error::Fail(std::move(read.error()));
  if (!found) {
    ctx.ResetResponse();
    return Flow::Next;
  }
  ctx.SetStatus(notModified ? 304 : 200);
  return Flow::Stop;
}

Middleware Step(std::shared_ptr<const FileServer> files) {
  return [files = std::move(files)](RequestContext& ctx) { return files->Serve(ctx); };
}

}  // namespace http::static_files
