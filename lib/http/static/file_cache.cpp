// Loading files from disk, remembering misses, and dropping both again when old.
#include "lib/http/static/file_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "lib/http/representation/http_date.hpp"
#include "lib/http/static/mime.hpp"
#include "lib/posix/descriptor.hpp"

namespace http::static_files {
namespace {

error::Error ReadError(const std::string& file, int err) {
  return error::Error("static: read " + file + ": " + std::strerror(err));
}

// The real path of `file` (every link resolved) into `resolved`, when it lies
// below `realRoot` and no name below the root is hidden.
bool ResolveBelow(const std::string& file, std::string_view realRoot, std::string& resolved) {
  char buffer[PATH_MAX];
  if (::realpath(file.c_str(), buffer) == nullptr) return false;
  resolved = buffer;
  const std::string_view real = resolved;
  if (realRoot == "/") return real.find("/.") == std::string_view::npos;
  if (!real.starts_with(realRoot)) return false;
  const std::string_view below = real.substr(realRoot.size());
  return (below.empty() || below.front() == '/') && below.find("/.") == std::string_view::npos;
}

}  // namespace

FileCache::FileCache(std::string root, CacheTiming timing, CacheLimits limits)
    : root_(std::move(root)), timing_(timing), limits_(limits) {}

void FileCache::Start() {
  if (sweeper_.joinable()) return;
  sweeper_ = std::jthread([this](std::stop_token stop) { SweepLoop(stop); });
}

void FileCache::Stop() {
  if (!sweeper_.joinable()) return;
  sweeper_.request_stop();
  sweeper_.join();
}

void FileCache::SweepLoop(std::stop_token stop) {
  std::unique_lock lock(sweepMutex_);
  while (true) {
    // Wakes early only when the destructor asks the thread to stop.
    sweepWake_.wait_for(lock, stop, timing_.sweepInterval, [] { return false; });
    if (stop.stop_requested()) return;
    Sweep(std::chrono::steady_clock::now());
  }
}

void FileCache::Sweep(std::chrono::steady_clock::time_point now) {
  std::unique_lock lock(mutex_);
  // New holders of a file only appear under the read lock, so a use count
  // of one seen here stays one until the entry is gone.
  std::erase_if(slots_, [&](const auto& entry) {
    const Slot& slot = entry.second;
    if (now - slot.storedAt <= timing_.maxAge) return false;
    if (slot.file == nullptr) {
      --missing_;
      return true;
    }
    return slot.file.use_count() == 1;
  });
}

std::size_t FileCache::Size() const {
  std::shared_lock lock(mutex_);
  return slots_.size() - missing_;
}

std::size_t FileCache::MissingSize() const {
  std::shared_lock lock(mutex_);
  return missing_;
}

error::Result<FilePtr> FileCache::Get(std::string_view path) {
  {
    std::shared_lock lock(mutex_);
    if (auto it = slots_.find(path); it != slots_.end()) return it->second.file;
  }
  return LoadAndStore(path);
}

error::Result<FilePtr> FileCache::LoadAndStore(std::string_view path) {
  auto loaded = Load(path);
  if (!loaded) return loaded;

  const bool found = *loaded != nullptr;
  const auto now = std::chrono::steady_clock::now();
  std::unique_lock lock(mutex_);
  if (!found && (missing_ >= limits_.maxMissing || path.size() > limits_.maxMissingPathLength)) {
    return nullptr;
  }
  // Another request may have stored the same path meanwhile; keep the first.
  auto [it, inserted] = slots_.try_emplace(std::string(path), Slot{*loaded, now});
  if (inserted && !found) ++missing_;
  return it->second.file;
}

error::Result<FilePtr> FileCache::Load(std::string_view path) const {
  // Resolved at every load (a miss), so a root that is a link may be moved.
  char rootBuffer[PATH_MAX];
  if (::realpath(root_.c_str(), rootBuffer) == nullptr) return nullptr;
  const std::string_view realRoot = rootBuffer;
  std::string requested = root_;
  if (path != "/") requested.append(path);
  std::string file;
  if (!ResolveBelow(requested, realRoot, file)) return nullptr;
  struct stat info {};
  // stat before open: a FIFO or device is never opened at all.
  if (::stat(file.c_str(), &info) != 0) return nullptr;
  if (S_ISDIR(info.st_mode)) {
    if (!ResolveBelow(file + "/index.html", realRoot, file)) return nullptr;
    if (::stat(file.c_str(), &info) != 0) return nullptr;
  }
  if (!S_ISREG(info.st_mode)) return nullptr;

  // The real path is opened, without following a link put there since;
  // O_NONBLOCK and the second check cover a file swapped for a FIFO in between.
  posix::Descriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
  if (fd.Get() < 0) return nullptr;
  if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;

  // The size is a hint: the file may grow or shrink while it is read.
  std::string content(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t filled = 0;
  while (true) {
    if (filled == content.size()) content.resize(filled + 4096 + filled / 2);
    const ssize_t n = ::read(fd.Get(), content.data() + filled, content.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return error::Fail(ReadError(file, errno));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  content.resize(filled);
  content.shrink_to_fit();
  auto entry = std::make_shared<CachedFile>();
  entry->contentType = std::string(ContentTypeFor(file, content));
  // Compressed once here, on the thread that reads the file, never per request.
  entry->variants =
      representation::Variants::Of(std::move(content), IsCompressible(entry->contentType));
  entry->modified = info.st_mtim.tv_sec;
  entry->lastModified = representation::FormatHttpDate(entry->modified);
  return FilePtr(std::move(entry));
}

}  // namespace http::static_files
