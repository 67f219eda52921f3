// The in-memory cache of static files shared by all requests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "lib/error/error.hpp"

namespace http::static_files {

// One file as it was read: never changed afterwards, so any number of
// requests may read it at once.
struct CachedFile {
  std::string content;
  std::string contentType;
  std::string lastModified;  // the HTTP date of `modified`
  std::time_t modified = 0;
  std::chrono::steady_clock::time_point loadedAt;
};

using FilePtr = std::shared_ptr<const CachedFile>;

struct CacheTiming {
  // How often the clean-up runs, and how old an unread entry must be to go.
  std::chrono::milliseconds sweepInterval{5000};
  std::chrono::milliseconds maxAge{10000};
};

// Maps a normalised request path ("/css/site.css", "/" for the root) to the
// file it names below `root`. A directory stands for its "index.html". Only
// regular files are served; FIFOs, sockets and devices count as missing and
// are never opened in a way that could block. Symbolic links are followed.
//
// Thread-safe. A hit takes one shared lock and makes no system call; a miss
// reads the file without holding the lock. A background thread, stopped by the
// destructor, drops entries older than `maxAge` that no request holds.
class FileCache {
 public:
  FileCache(std::string root, CacheTiming timing);
  FileCache(const FileCache&) = delete;
  FileCache& operator=(const FileCache&) = delete;

  // The file for `path`; nullptr when there is no regular file to serve
  // there (missing, unreadable, a directory without index.html, not a
  // regular file). Fails only on a read error after the file was opened.
  error::Result<FilePtr> Get(const std::string& path);

  // Drops the entries loaded before `now - maxAge` that nobody holds. The
  // background thread calls it; tests call it with a clock of their own.
  void Sweep(std::chrono::steady_clock::time_point now);

  std::size_t Size() const;
  const std::string& Root() const noexcept { return root_; }

 private:
  FilePtr Find(const std::string& path) const;
  error::Result<FilePtr> Load(const std::string& path) const;
  void SweepLoop(std::stop_token stop);

  const std::string root_;
  const CacheTiming timing_;
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, FilePtr> files_;

  std::mutex sweep_mutex_;
  std::condition_variable_any sweep_wake_;
  std::jthread sweeper_;  // last member: stopped and joined before the rest goes
};

}  // namespace http::static_files
