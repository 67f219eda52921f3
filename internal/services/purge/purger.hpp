// Sends "PURGE /" to the caches in front of the site, from a thread of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/interfaces/purger.hpp"
#include "internal/services/purge/target.hpp"
#include "lib/error/error.hpp"
#include "lib/http/background.hpp"

namespace purge {

struct Retry {
  // Tries per cache and purge, and the pause before the second (doubled before each later one).
  int attempts = 4;
  std::chrono::milliseconds firstPause{100};
  // Connecting, sending and waiting for the status line, each.
  std::chrono::milliseconds timeout{2000};
};

// One PURGE request to `target`; success when it answers 2xx.
error::Result<void> SendPurge(const Target& target, std::chrono::milliseconds timeout);

// PurgeAll marks a purge as due; the thread sends it to every target in turn,
// each with a bounded retry, and logs one standard-error line for a target that
// never answered 2xx. Purges asked for while one is being sent are sent once
// more after it, never once each: the last change is what the caches must see.
// With no target, PurgeAll does nothing and no thread runs.
class purger final : public interfaces::IPurger, public http::Background {
 public:
  explicit purger(std::vector<Target> targets, Retry retry = {});
  ~purger() override;

  void PurgeAll() override;
  void Start() override;
  void Stop() override;

  // Purges sent to every target so far, successfully or not (for tests).
  int Rounds() const;

 private:
  void Run();
  // Waits `pause` unless Stop comes first; false when stopping.
  bool Pause(std::chrono::milliseconds pause);

  const std::vector<Target> targets_;
  const Retry retry_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool due_ = false;
  bool stopping_ = false;
  int rounds_ = 0;
  std::thread thread_;
};

}  // namespace purge
