/*
 * Passes fixed state strings to sd_notify; the 0 leaves NOTIFY_SOCKET set, so later calls still
 * reach the manager.
 */
#include "lib/service/notify.hpp"

#include <systemd/sd-daemon.h>

#include <cstdint>

namespace service {

void NotifyReady() { sd_notify(0, "READY=1"); }
void NotifyStopping() { sd_notify(0, "STOPPING=1"); }
void NotifyWatchdog() { sd_notify(0, "WATCHDOG=1"); }

std::chrono::microseconds WatchdogTimeout() {
  std::uint64_t usec = 0;
  // No watchdog (0) and an error (negative) both give 0.
  if (sd_watchdog_enabled(0, &usec) <= 0) return std::chrono::microseconds(0);
  return std::chrono::microseconds(usec);
}

}  // namespace service
