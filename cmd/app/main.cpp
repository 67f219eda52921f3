// The blog's server: builds the services, the HTTP application, and serves until killed.
#include "internal/server/server.hpp"
#include "internal/service_provider/sp.hpp"
#include "lib/log/log.hpp"

int main() {
  auto registry = service_provider::Init();
  if (!registry) log::Fatal(registry.error().Message());

  auto app = server::Init(*registry);
  if (!app) log::Fatal(app.error().Message());

  auto served = (*app)->Listen(":" + (*registry)->GetEnvService()->GetAppPort());
  log::Fatal(served ? "listener stopped" : served.error().Message());
}
