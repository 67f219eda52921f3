/*
 * Worker threads share one job queue under a mutex: Post and TryPost append a job and wake one
 * thread, and Work runs the front job with the mutex released. A job leaves jobs_ and enters
 * running_ under one lock, so their sum counts it throughout. Only TryPost holds that sum against
 * capacity_.
 */
#include "lib/http/detail/blocking_pool.hpp"

#include <utility>

namespace http {

BlockingPool::BlockingPool(unsigned threads, std::size_t capacity) : capacity_(capacity) {
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

BlockingPool::~BlockingPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void BlockingPool::Post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

bool BlockingPool::TryPost(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (capacity_ != 0 && jobs_.size() + running_ >= capacity_) return false;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

std::size_t BlockingPool::Pending() const {
  std::lock_guard lock(mutex_);
  return jobs_.size() + running_;
}

void BlockingPool::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) return;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    ++running_;
    lock.unlock();
    job();
    // Destroys what the job captured before the mutex is retaken and while running_ still counts
    // it.
    job = nullptr;
    lock.lock();
    --running_;
  }
}

}  // namespace http
