#include "internal/media/processor.hpp"

#include <future>
#include <memory>
#include <utility>

namespace media {

Processor::Processor(unsigned threads, std::size_t waitingPlaces)
    : capacity_((threads == 0 ? 1 : threads) + waitingPlaces) {
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

Processor::~Processor() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

bool Processor::TryPost(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || jobs_.size() + running_ >= capacity_) return false;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

bool Processor::Run(const std::function<void()>& job) {
  // Shared with the job, which may still be finishing set_value when the wait ends.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  if (!TryPost([&job, done] {
        job();
        done->set_value();
      })) {
    return false;
  }
  finished.wait();
  return true;
}

void Processor::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) return;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    ++running_;
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
    --running_;
  }
}

}  // namespace media
