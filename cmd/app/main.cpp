// The blog's server: builds the services, the HTTP application, and serves until killed.
#include <malloc.h>

#include <string>
#include <vector>

#include "internal/server/server.hpp"
#include "internal/service_provider/sp.hpp"
#include "lib/log/log.hpp"
#include "lib/posix/descriptor_limit.hpp"

int main(int argc, char** argv) {
  // Left alone, glibc gives each of the 64 blocking threads a malloc arena of its
  // own. Page builds and list reads land on whichever thread runs them, and each
  // arena keeps what it once held: every edit (and its burst of cold pages) grew
  // the process by a few MiB, with no end in sight. Two arenas keep it flat at no
  // measurable cost to cached or cold pages (small blocks come from each thread's
  // own cache without taking an arena's lock). Set before any thread starts.
  mallopt(M_ARENA_MAX, 2);
  // The server caps its connections below the descriptor limit, so it starts
  // with the highest limit it may have rather than the one it inherited.
  if (auto raised = posix::RaiseDescriptorLimit(); !raised)
    logging::Print(raised.error().Message());

  auto registry = service_provider::Init(std::vector<std::string>(argv, argv + argc));
  if (!registry) logging::Fatal(registry.error().Message());

  auto app = server::Init(*registry);
  if (!app) logging::Fatal(app.error().Message());

  // Every thread of the process starts here (lib/http/app.hpp lists them).
  auto served = (*app)->Listen(":" + (*registry)->GetEnvService()->GetAppPort());
  logging::Fatal(served ? "listener stopped" : served.error().Message());
}
