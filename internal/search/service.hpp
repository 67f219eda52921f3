// The search index as a service: built in the background at start, kept current by every change.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "internal/interfaces/search.hpp"
#include "internal/search/index.hpp"

namespace search {

// The index of the active articles behind a readers-writer lock.
//
// Start begins a thread that reads every active article as a stream and
// builds the index; until that is done Find answers nothing (the page says
// the search is on its way). A build that fails (the database went away
// mid-stream) is tried again after `retry`. Changes reported meanwhile are
// kept and read again when the build is done, so none is lost to the
// snapshot the stream read.
//
// A change reads its article and puts it in the index under the write lock,
// one change at a time, so the next Find sees it. A change whose reading
// fails is logged and left to the thread, which tries it again after `retry`
// until it can be read.
class searchService final : public interfaces::ISearch {
 public:
  explicit searchService(std::shared_ptr<interfaces::ISearchRepository> repository,
                         std::chrono::milliseconds retry = std::chrono::seconds(5));
  ~searchService() override;

  void Start() override;
  void Stop() override;

  error::Result<bool> Find(std::string_view query, std::size_t offset, std::size_t limit,
                           ResultSink& sink) const override;
  void ArticleChanged(const context::Context& ctx, std::int64_t id) override;
  void TagChanged(const context::Context& ctx, std::int64_t tagID) override;

  // Whether the first build is done (for tests, which poll it).
  bool Ready() const noexcept { return ready_.load(std::memory_order_acquire); }

 private:
  struct Change {
    enum class Kind { Article, Tag };
    Kind kind;
    std::int64_t id;
  };

  void Run();
  error::Result<std::unique_ptr<Index>> Build();
  // Reads and applies one change to `index`, under the write lock when `shared`.
  error::Result<void> Apply(const context::Context& ctx, const Change& change, Index& index,
                            bool shared);
  void Changed(const context::Context& ctx, Change change);
  // Applies the changes in pending_ (changes_ held); those that fail stay.
  void ApplyPending(const context::Context& ctx, Index& index, bool shared);
  // Waits `retry_` or until Stop; true when stopping.
  bool Pause();

  const std::shared_ptr<interfaces::ISearchRepository> repository_;
  const std::chrono::milliseconds retry_;

  mutable std::shared_mutex mutex_;  // guards *index_
  std::unique_ptr<Index> index_;     // set once, when the first build is done
  std::atomic<bool> ready_{false};

  std::mutex changes_;  // one change at a time; guards pending_ and stopping_
  std::vector<Change> pending_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace search
