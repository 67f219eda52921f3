// Minimal program around env::Init: prints the loaded settings, or fails like the server does.
#include <cstdio>
#include <string>
#include <vector>

#include "internal/services/env/env.hpp"
#include "lib/log/log.hpp"

int main(int argc, char** argv) {
  auto settings = env::Init(std::vector<std::string>(argv, argv + argc));
  if (!settings) logging::Fatal(settings.error().Message());
  std::printf("APP_PORT=%s\n", (*settings)->GetAppPort().c_str());
  return 0;
}
