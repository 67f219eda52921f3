// A file descriptor that is closed when its owner goes, on every path out.
#pragma once

#include <unistd.h>

#include <utility>

namespace posix {

// Owns one descriptor (negative: none). Movable, not copyable.
class Descriptor {
 public:
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  int Get() const noexcept { return fd_; }

 private:
  int fd_;
};

}  // namespace posix
