// The request side of the static-file step.
#include "lib/http/static/static.hpp"

#include <filesystem>
#include <system_error>

#include "lib/http/static/http_date.hpp"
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

}  // namespace

FileServer::FileServer(std::string_view directory, CacheTiming timing)
    : cache_(std::make_unique<FileCache>(AbsoluteRoot(directory), timing)) {}

error::Result<Flow> FileServer::Serve(RequestContext& ctx) const {
  const std::optional<std::string> path = NormaliseRequestPath(ctx.Path());
  if (!path) {
    ctx.ResetResponse();
    ctx.SetStatus(400);
    ctx.SetHeader("Content-Type", "text/plain; charset=utf-8");
    ctx.SetBody("Are you a hacker?");
    return Flow::Stop;
  }

  auto file = cache_->Get(*path);
  if (!file) return error::Fail(std::move(file.error()));
  if (!*file) {
    ctx.ResetResponse();
    return Flow::Next;
  }

  const CachedFile& found = **file;
  ctx.SetHeader("Last-Modified", found.lastModified);
  if (NotModifiedSince(ctx.Header("If-Modified-Since"), found.modified)) {
    ctx.SetStatus(304);
    return Flow::Stop;
  }
  ctx.SetStatus(200);
  ctx.SetHeader("Content-Type", found.contentType);
  // The server sends HEAD answers without the body but with its length.
  ctx.SetBody(found.content);
  return Flow::Stop;
}

Middleware Step(std::string_view directory, CacheTiming timing) {
  auto server = std::make_shared<const FileServer>(directory, timing);
  return [server](RequestContext& ctx) { return server->Serve(ctx); };
}

}  // namespace http::static_files
