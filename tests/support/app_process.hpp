// Runs the real `app` binary for end-to-end tests.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// A free TCP port on 127.0.0.1 (bound and released; good enough for tests).
int FreePort();

// Writes `settings` as KEY=VALUE lines to a fresh file in `dir` and returns its path.
std::string WriteConfig(const std::string& dir, const std::map<std::string, std::string>& settings);

// A fresh temporary directory, removed by the caller (or left for inspection).
std::string MakeTempDir(const std::string& prefix);

// Copies the parts of the repository the server reads at run time
// (cmd/app, internal/templates, internal/highlight/languages, web) into `dir`, so a
// test can change them.
void CopyRuntimeTree(const std::string& dir);

// Limits the server starts under (setrlimit in the child); 0 keeps the test's own.
struct ProcessLimits {
  rlim_t softDescriptors = 0;
  rlim_t hardDescriptors = 0;
};

// One run of the server binary (BLOG_APP), or of another program such as migrate,
// with `args`, working directory `<root>/cmd/app`, standard output and error
// captured to files, under `limits`.
class AppProcess {
 public:
  AppProcess(std::vector<std::string> args, std::string root = "", std::string binary = "",
             ProcessLimits limits = {});
  ~AppProcess();
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  // Polls until `port` accepts connections; false when the process ends first or time runs out.
  bool WaitListening(int port, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Polls until the process holds a listening TCP socket and returns its port; 0 when the
  // process ends first or time runs out.
  int WaitListeningPort(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits for the process to end; returns its exit status, or -1 on time-out (it is then killed).
  int WaitExit(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  bool Running();
  void Kill();
  std::string Stdout() const;
  std::string Stderr() const;
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  std::string outPath_;
  std::string errPath_;
};

// Starts the server with a configuration file made of `settings` (APP_PORT is
// set empty, so the system chooses the port; MEDIA_DIR, unless given, is a
// folder "media" in the test's own directory) and waits until it listens.
class RunningApp {
 public:
  explicit RunningApp(std::map<std::string, std::string> settings, std::string root = "",
                      ProcessLimits limits = {});
  int Port() const { return port_; }
  AppProcess& Process() { return *process_; }
  const std::string& ConfigPath() const { return config_; }
  // The test's own directory, where the configuration file is.
  const std::string& Directory() const { return dir_; }
  // Polls until /search stops answering 503: the search index is built from
  // the database in the background after start, and a test that changes the
  // tables must not race that read. False when it did not within 20 s.
  bool WaitSearchIndex();

 private:
  int port_ = 0;
  std::string dir_;
  std::string config_;
  std::unique_ptr<AppProcess> process_;
};

}  // namespace testsupport
