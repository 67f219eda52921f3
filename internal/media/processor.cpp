#include "internal/media/processor.hpp"

#include <future>
#include <memory>
#include <utility>

namespace media {

Processor::Processor(unsigned threads, std::size_t waitingPlaces)
    : pool_(threads == 0 ? 1 : threads, (threads == 0 ? 1 : threads) + waitingPlaces) {}

bool Processor::TryPost(std::function<void()> job) { return pool_.TryPost(std::move(job)); }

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

}  // namespace media
