// A fixed set of threads for request work that waits on other servers (database, mail).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace http {

// Runs posted jobs in order of arrival on `threads` threads. Only deferred
// requests come here, so its lock is off the path of requests that do not wait.
// With a `capacity`, at most that many jobs are running or waiting at once, and
// TryPost refuses the next one. Thread-safe.
class BlockingPool {
 public:
  explicit BlockingPool(unsigned threads, std::size_t capacity = 0);
  // Runs the jobs already posted, then joins the threads.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void Post(std::function<void()> job);
  // Post, unless `capacity` jobs are running or waiting already: then false,
  // and the job is dropped.
  bool TryPost(std::function<void()> job);
  // Jobs posted and not yet finished (for tests and diagnostics).
  std::size_t Pending() const;

 private:
  void Work();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::size_t running_ = 0;
  const std::size_t capacity_;  // 0: no limit
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace http
