// The blog's server: builds the services and the HTTP application, serves until told to stop.
#include <malloc.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "internal/server/server.hpp"
#include "internal/service_provider/sp.hpp"
#include "lib/log/log.hpp"
#include "lib/posix/descriptor_limit.hpp"
#include "lib/service/notify.hpp"
#include "lib/service/signals.hpp"

int main(int argc, char** argv) {
  // Left alone, glibc gives each of the 64 blocking threads a malloc arena of its
  // own. Page builds and list reads land on whichever thread runs them, and each
  // arena keeps what it once held: every edit (and its burst of cold pages) grew
  // the process by a few MiB, with no end in sight. Two arenas keep it flat at no
  // measurable cost to cached or cold pages (small blocks come from each thread's
  // own cache without taking an arena's lock). Set before any thread starts.
  mallopt(M_ARENA_MAX, 2);
  // SIGTERM, SIGINT and SIGHUP go to the watcher's thread, in every thread
  // started from here on; until serving begins a stop signal ends the process.
  service::SignalWatcher signals;
  // The server caps its connections below the descriptor limit, so it starts
  // with the highest limit it may have rather than the one it inherited.
  if (auto raised = posix::RaiseDescriptorLimit(); !raised)
    logging::Print(raised.error().Message());

  auto registry = service_provider::Init(std::vector<std::string>(argv, argv + argc));
  if (!registry) logging::Fatal(registry.error().Message());

  auto app = server::Init(*registry);
  if (!app) logging::Fatal(app.error().Message());

  // Every other thread of the process starts here (lib/http/app.hpp lists them).
  auto port = (*app)->Start(":" + (*registry)->GetEnvService()->GetAppPort());
  if (!port) logging::Fatal(port.error().Message());
  signals.OnStop([&app] { (*app)->RequestStop(); });
  signals.OnHangUp([&app] { (*app)->ReopenLogs(); });
  service::NotifyReady();

  if (auto served = (*app)->Wait(); !served) logging::Fatal(served.error().Message());
  service::NotifyStopping();
  const http::StopOutcome stopped = (*app)->Shutdown();
  signals.OnStop({});
  signals.OnHangUp({});
  if (!stopped.Complete()) {
    // What still runs would hold the process for as long as its database or
    // mail server takes; the stop has had its time.
    logging::Print("stop: " + std::to_string(stopped.connectionsLeft) +
                   " connections still open, " +
                   (stopped.backgroundLeft ? "failure mails still queued" : "no mail queued") +
                   "; ending now");
    std::_Exit(0);
  }
  return 0;
}
