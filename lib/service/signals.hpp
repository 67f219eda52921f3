// The stop and hang-up signals, taken by a thread of their own.
#pragma once

#include <functional>
#include <mutex>
#include <thread>

namespace service {

// From construction on, SIGTERM, SIGINT and SIGHUP are blocked in the
// constructing thread and in every thread it starts afterwards, and one
// thread of this object waits for them (sigwait), so a handler is ordinary
// code that may take locks:
//   - the first SIGTERM or SIGINT calls the stop handler; a second one, or
//     the first while no stop handler is set, ends the process at once (the
//     signal's default action);
//   - SIGHUP calls the hang-up handler, or is ignored without one.
// Make it first in main, before any other thread starts. Thread-safe.
class SignalWatcher {
 public:
  SignalWatcher();
  // Ends the thread; the signals stay blocked.
  ~SignalWatcher();
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

  // An empty function removes the handler.
  void OnStop(std::function<void()> handler);
  void OnHangUp(std::function<void()> handler);

 private:
  void Run();

  std::mutex mutex_;
  std::function<void()> onStop_;
  std::function<void()> onHangUp_;
  bool stopSeen_ = false;
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace service
