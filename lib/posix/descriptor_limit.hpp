// The process's limit on open descriptors, raised to what the system allows it.
#pragma once

#include <sys/resource.h>

#include <cerrno>
#include <cstddef>
#include <fstream>
#include <string>

#include "lib/error/error.hpp"
#include "lib/posix/error_text.hpp"

namespace posix {

// Raises the soft RLIMIT_NOFILE to the hard one (to fs.nr_open when the hard
// limit is unlimited), so a server is not held to whatever limit the shell or
// service manager that started it happened to set. Returns the soft limit now
// in force.
inline error::Result<std::size_t> RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return error::Fail("getrlimit RLIMIT_NOFILE: " + ErrorText(errno));
  }
  rlim_t wanted = limit.rlim_max;
  if (wanted == RLIM_INFINITY) {
    // The kernel refuses more than fs.nr_open whatever the hard limit says.
    unsigned long nrOpen = 1024 * 1024;
    std::ifstream("/proc/sys/fs/nr_open") >> nrOpen;
    wanted = static_cast<rlim_t>(nrOpen);
  }
  if (limit.rlim_cur < wanted) {
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = wanted;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
      return error::Fail("setrlimit RLIMIT_NOFILE " + std::to_string(before) + " -> " +
                         std::to_string(wanted) + ": " + ErrorText(errno));
    }
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace posix
