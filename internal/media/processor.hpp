// The threads that decode and encode pictures, apart from the network threads and the database.
#pragma once

#include <cstddef>
#include <functional>

#include "lib/http/detail/blocking_pool.hpp"

namespace media {

// A fixed number of threads and a fixed number of waiting places: a job that
// finds every thread busy and every place taken is refused at once (the upload
// answers 503), so a burst of uploads can neither queue without end nor hold
// more pictures in memory than threads + places. Thread-safe.
class Processor {
 public:
  Processor(unsigned threads, std::size_t waitingPlaces);

  // Runs `job` on one of the threads and returns true, or returns false at once
  // when there is no room for it.
  bool TryPost(std::function<void()> job);
  // Runs `job` there and waits for it: false (the job not run) when there is no room.
  bool Run(const std::function<void()>& job);

 private:
  // Finishes the jobs already taken, then joins its threads, when it goes.
  http::BlockingPool pool_;
};

}  // namespace media
