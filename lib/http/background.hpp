// Work that needs a thread of its own while the application serves.
#pragma once

#include <chrono>

namespace http {

// A part with a background thread (a sampler, a cache sweeper, a mail
// sender). It is made idle; App::Start starts every registered one before the
// network threads and App::Stop stops them after, so the threads of the
// process all start in one place. Start and Stop are called from one thread.
class Background {
 public:
  virtual ~Background() = default;
  // Starts the thread; a second call does nothing.
  virtual void Start() = 0;
  // Stops and joins the thread; nothing when it is not running. The
  // destructor of an implementation does it too.
  virtual void Stop() = 0;
  // Before an orderly Stop: finishes the work queued so far, waiting at most
  // until `deadline`; false when some is left. Most parts have nothing to finish.
  virtual bool Drain(std::chrono::steady_clock::time_point deadline) {
    (void)deadline;
    return true;
  }
};

}  // namespace http
