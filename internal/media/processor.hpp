// The threads that decode and encode pictures, apart from the network threads and the database.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace media {

// A fixed number of threads and a fixed number of waiting places: a job that
// finds every thread busy and every place taken is refused at once (the upload
// answers 503), so a burst of uploads can neither queue without end nor hold
// more pictures in memory than threads + places. Thread-safe.
class Processor {
 public:
  Processor(unsigned threads, std::size_t waitingPlaces);
  // Finishes the jobs already taken, then joins the threads.
  ~Processor();
  Processor(const Processor&) = delete;
  Processor& operator=(const Processor&) = delete;

  // Runs `job` on one of the threads and returns true, or returns false at once
  // when there is no room for it.
  bool TryPost(std::function<void()> job);
  // Runs `job` there and waits for it: false (the job not run) when there is no room.
  bool Run(const std::function<void()>& job);

 private:
  void Work();

  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace media
