// A server program that a test runs beside the app (varnishd, nginx).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

// Starts args[0] with `args` in a process group of its own, its standard output and error in the
// file `log`. When the object goes, the group (the program and any child it made) is killed.
class Daemon {
 public:
  Daemon(std::vector<std::string> args, const std::string& log);
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  bool Started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

}  // namespace testsupport
