// Loading files from disk and dropping them again when unused.
#include "lib/http/static/file_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/http/static/http_date.hpp"
#include "lib/http/static/mime.hpp"

namespace http::static_files {
namespace {

// Closes the descriptor on every path out of Load.
class Descriptor {
 public:
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const noexcept { return fd_; }

 private:
  int fd_;
};

error::Error ReadError(const std::string& file, int err) {
  return error::Error("static: read " + file + ": " + std::strerror(err));
}

}  // namespace

FileCache::FileCache(std::string root, CacheTiming timing)
    : root_(std::move(root)), timing_(timing), sweeper_([this](std::stop_token stop) { SweepLoop(stop); }) {}


void FileCache::SweepLoop(std::stop_token stop) {
  std::unique_lock lock(sweep_mutex_);
  while (true) {
    // Wakes early only when the destructor asks the thread to stop.
    sweep_wake_.wait_for(lock, stop, timing_.sweepInterval, [] { return false; });
    if (stop.stop_requested()) return;
    Sweep(std::chrono::steady_clock::now());
  }
}

void FileCache::Sweep(std::chrono::steady_clock::time_point now) {
  std::unique_lock lock(mutex_);
  // New holders can only appear under the shared lock, so a use count of one
  // seen here stays one until the entry is gone.
  std::erase_if(files_, [&](const auto& entry) {
    return now - entry.second->loadedAt > timing_.maxAge && entry.second.use_count() == 1;
  });
}

std::size_t FileCache::Size() const {
  std::shared_lock lock(mutex_);
  return files_.size();
}

FilePtr FileCache::Find(const std::string& path) const {
  std::shared_lock lock(mutex_);
  auto it = files_.find(path);
  return it == files_.end() ? nullptr : it->second;
}

error::Result<FilePtr> FileCache::Get(const std::string& path) {
  if (FilePtr hit = Find(path)) return hit;
  auto loaded = Load(path);
  if (!loaded || !*loaded) return loaded;
  std::unique_lock lock(mutex_);
  // Another request may have loaded the same file meanwhile; keep the first.
  auto [it, inserted] = files_.try_emplace(path, *loaded);
  return it->second;
}

error::Result<FilePtr> FileCache::Load(const std::string& path) const {
  std::string file = path == "/" ? root_ : root_ + path;
  struct stat info {};
  // stat before open: a FIFO or device is never opened at all.
  if (::stat(file.c_str(), &info) != 0) return nullptr;
  if (S_ISDIR(info.st_mode)) {
    if (file.back() != '/') file.push_back('/');
    file += "index.html";
    if (::stat(file.c_str(), &info) != 0) return nullptr;
  }
  if (!S_ISREG(info.st_mode)) return nullptr;

  // O_NONBLOCK and the second check cover a file swapped for a FIFO in between.
  Descriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.Get() < 0) return nullptr;
  if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;

  auto entry = std::make_shared<CachedFile>();
  entry->content.resize(static_cast<std::size_t>(info.st_size));
  std::size_t filled = 0;
  while (true) {
    if (filled == entry->content.size()) entry->content.resize(filled + 4096 + filled / 2);
    const ssize_t n = ::read(fd.Get(), entry->content.data() + filled, entry->content.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return error::Fail(ReadError(file, errno));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  entry->content.resize(filled);
  entry->content.shrink_to_fit();
  entry->contentType = std::string(ContentTypeFor(file, entry->content));
  entry->modified = info.st_mtim.tv_sec;
  entry->lastModified = FormatHttpDate(entry->modified);
  entry->loadedAt = std::chrono::steady_clock::now();
  return FilePtr(std::move(entry));
}

}  // namespace http::static_files
