// The static-file step: answers GET and HEAD requests from a directory.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/error/error.hpp"
#include "lib/http/background.hpp"
#include "lib/http/context.hpp"
#include "lib/http/static/file_cache.hpp"

namespace http::static_files {

// Serves the regular files below one directory, for a middleware step
// registered for GET and HEAD. For each request it percent-decodes and
// normalises the path (never climbing above the directory, nor following a
// symbolic link out of it) and then:
//   - a NUL byte in the decoded path: 400 "Are you a hacker?", Flow::Stop;
//   - a segment that begins with "." (a hidden name): passed on like a
//     missing file;
//   - a file (or a directory's index.html): 200 with Content-Type,
//     Last-Modified, ETag and Cache-Control ("public, max-age=31536000,
//     immutable" when the query names a version "v=", else "public,
//     max-age=3600"), in the smallest coding Accept-Encoding allows among
//     those made when the file was read (text types only, Vary then says so),
//     or 304 without body when If-None-Match lists its tag or, without
//     If-None-Match, If-Modified-Since is not older, Flow::Stop; Range is
//     ignored;
//   - anything else: the response is reset and the request passes on.
// Files are held in a FileCache, whose clean-up thread is the Background
// part: register the server with App::AddBackground. Thread-safe; Serve may
// run concurrently.
class FileServer final : public Background {
 public:
  // `directory` is made absolute against the working directory once, here.
  explicit FileServer(std::string_view directory, CacheTiming timing = {}, CacheLimits limits = {});

  error::Result<Flow> Serve(RequestContext& ctx) const;

  void Start() override { cache_->Start(); }
  void Stop() override { cache_->Stop(); }

  const std::string& Root() const noexcept { return cache_->Root(); }
  FileCache& Cache() const noexcept { return *cache_; }

 private:
  std::unique_ptr<FileCache> cache_;
};

// The step for App::Use("/", kGetHead, ...) over `files`, which it shares.
Middleware Step(std::shared_ptr<const FileServer> files);

}  // namespace http::static_files
