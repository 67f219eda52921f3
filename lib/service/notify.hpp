// Tells the service manager (systemd) how the process stands, through libsystemd's sd_notify.
#pragma once

#include <chrono>

namespace service {

// Each sends its one message when the manager started the process with a
// notification socket (NOTIFY_SOCKET) and does nothing otherwise. Any thread
// may call them; none waits.
void NotifyReady();     // "READY=1": serving
void NotifyStopping();  // "STOPPING=1": the orderly stop has begun
void NotifyWatchdog();  // "WATCHDOG=1": alive

// How often the manager wants WATCHDOG=1 at the latest (its WATCHDOG_USEC for
// this process); 0 when it watches nothing.
std::chrono::microseconds WatchdogTimeout();

}  // namespace service
