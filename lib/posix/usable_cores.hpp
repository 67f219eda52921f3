// The number of cores this process may run on.
#pragma once

#include <sched.h>

#include <algorithm>
#include <thread>

namespace posix {

// The cores of the process's CPU affinity (taskset, cgroup cpusets), which
// can be fewer than the machine has; the machine's count when it cannot be read.
inline unsigned UsableCores() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace posix
