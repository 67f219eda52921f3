// The static-file step: answers GET and HEAD requests from a directory.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/error/error.hpp"
#include "lib/http/context.hpp"
#include "lib/http/static/file_cache.hpp"

namespace http::static_files {

// Serves the regular files below one directory, for a middleware step
// registered for GET and HEAD. For each request it percent-decodes and
// normalises the path (never climbing above the directory) and then:
//   - a NUL byte in the decoded path: 400 "Are you a hacker?", Flow::Stop;
//   - a file (or a directory's index.html): 200 with Content-Type and
//     Last-Modified, or 304 without body when If-Modified-Since is not
//     older, Flow::Stop; Range is ignored, nothing is compressed;
//   - anything else: the response is reset and the request passes on.
// Files are held in a FileCache. Thread-safe; Serve may run concurrently.
class FileServer {
 public:
  // `directory` is made absolute against the working directory once, here.
  explicit FileServer(std::string_view directory, CacheTiming timing = {}, CacheLimits limits = {});

  error::Result<Flow> Serve(RequestContext& ctx) const;

  const std::string& Root() const noexcept { return cache_->Root(); }
  FileCache& Cache() const noexcept { return *cache_; }

 private:
  std::unique_ptr<FileCache> cache_;
};

// The step for App::Use("/", kGetHead, ...): it owns a FileServer, whose
// clean-up thread lives as long as the last copy of the step.
Middleware Step(std::string_view directory, CacheTiming timing = {});

}  // namespace http::static_files
