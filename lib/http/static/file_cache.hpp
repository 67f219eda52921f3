// The in-memory cache of static files shared by all requests, with a short memory of missing paths.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "lib/error/error.hpp"
#include "lib/http/representation/variants.hpp"
#include "lib/http/static/read_mostly_lock.hpp"

namespace http::static_files {

// One file as it was read: never changed afterwards, so any number of
// requests may read it at once.
struct CachedFile {
  // The content as read, and its compressed forms for text types.
  representation::Variants variants;
  std::string contentType;
  std::string lastModified;  // the HTTP date of `modified`
  std::time_t modified = 0;

  const std::string& Content() const noexcept { return variants.Identity().body; }
};

using FilePtr = std::shared_ptr<const CachedFile>;

struct CacheTiming {
  // How often the clean-up runs, and how old an entry must be to go.
  std::chrono::milliseconds sweepInterval{5000};
  std::chrono::milliseconds maxAge{10000};
};

struct CacheLimits {
  // At most this many paths are remembered as "nothing to serve here"; beyond
  // it a miss is looked up on disk every time until the clean-up makes room.
  std::size_t maxMissing = 4096;
  // Longer paths are never remembered as missing (bounds the memory).
  std::size_t maxMissingPathLength = 256;
};

// Maps a normalised request path ("/css/site.css", "/" for the root) to the
// file it names below `root`. A directory stands for its "index.html". Only
// regular files are served; FIFOs, sockets and devices count as missing and
// are never opened in a way that could block. Symbolic links are followed only
// while they stay below the root: a file whose real path leaves it, or has a
// hidden name (a segment beginning with ".") below it, counts as missing.
//
// Both found files and missing paths are remembered, so a repeated request,
// for a file or for a page that is no file, takes one read lock of its own
// thread (see ReadMostlyLock) and one hash lookup and makes no system call.
// Once Start is called, a background thread (stopped by Stop or the
// destructor) runs Sweep every `sweepInterval`: it drops files older than
// `maxAge` that no request holds, and every missing-path entry older than
// `maxAge`. So a file changed, removed or added on disk is seen at most
// maxAge + sweepInterval (15 s by default) later.
//
// Thread-safe, except that Start and Stop are called from one thread.
class FileCache {
 public:
  // Reads nothing and starts no thread yet.
  FileCache(std::string root, CacheTiming timing = {}, CacheLimits limits = {});
  FileCache(const FileCache&) = delete;
  FileCache& operator=(const FileCache&) = delete;

  // Starts the clean-up thread; nothing when it runs already.
  void Start();
  // Stops and joins the clean-up thread; nothing when it does not run.
  void Stop();

  // Calls `visit(const CachedFile*)` with the file for `path`, or with
  // nullptr when there is no regular file to serve there (missing,
  // unreadable, a directory without index.html, not a regular file). The file
  // stays valid during the call, and no reference count is touched, so hot
  // files do not bounce a counter between threads. `visit` must not call
  // back into the cache. Fails only on a read error after the file was opened.
  template <class Visit>
  error::Result<void> Read(std::string_view path, Visit&& visit) {
    {
      std::shared_lock lock(mutex_);
      if (auto it = slots_.find(path); it != slots_.end()) {
        visit(static_cast<const CachedFile*>(it->second.file.get()));
        return {};
      }
    }
    auto stored = LoadAndStore(path);
    if (!stored) return error::Fail(std::move(stored.error()));
    visit(static_cast<const CachedFile*>(stored->get()));
    return {};
  }

  // The same as a shared reference, which keeps the file from the clean-up
  // while it is held.
  error::Result<FilePtr> Get(std::string_view path);

  // Drops the entries stored before `now - maxAge`: files only when nobody
  // holds them. The background thread calls it; tests call it with a time of
  // their own.
  void Sweep(std::chrono::steady_clock::time_point now);

  // Cached files, and remembered missing paths.
  std::size_t Size() const;
  std::size_t MissingSize() const;
  const std::string& Root() const noexcept { return root_; }

 private:
  struct Slot {
    FilePtr file;  // nullptr: nothing to serve at this path
    std::chrono::steady_clock::time_point storedAt;
  };
  // Lets a std::string_view find a std::string key without a copy.
  struct PathHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view path) const noexcept {
      return std::hash<std::string_view>{}(path);
    }
  };

  // Reads the path from disk and remembers the outcome (a miss only within
  // the limits); another request's entry stored meanwhile wins.
  error::Result<FilePtr> LoadAndStore(std::string_view path);
  error::Result<FilePtr> Load(std::string_view path) const;
  void SweepLoop(std::stop_token stop);

  const std::string root_;
  const CacheTiming timing_;
  const CacheLimits limits_;
  mutable ReadMostlyLock mutex_;
  std::unordered_map<std::string, Slot, PathHash, std::equal_to<>> slots_;
  std::size_t missing_ = 0;  // slots without a file

  std::mutex sweepMutex_;
  std::condition_variable_any sweepWake_;
  std::jthread sweeper_;  // last member: stopped and joined before the rest goes
};

}  // namespace http::static_files
