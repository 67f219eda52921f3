// The build thread, the hand-over of the built index, and the changes.
#include "internal/search/service.hpp"

#include <malloc.h>

#include <string>
#include <utility>

#include "lib/log/log.hpp"

namespace search {
namespace {

// Each thread analyses with a workspace of its own.
error::Result<Workspace*> ThreadWorkspace() {
  thread_local std::unique_ptr<Workspace> workspace;
  if (!workspace) {
    // A failed Make leaves the pointer null, so the thread's next call tries again.
    auto made = Workspace::Make();
    if (!made) return error::Fail(std::move(made.error()));
    workspace = std::move(*made);
  }
  return workspace.get();
}

}  // namespace

searchService::searchService(std::shared_ptr<interfaces::ISearchRepository> repository,
                             std::chrono::milliseconds retry)
    : repository_(std::move(repository)), retry_(retry) {}

// Destroying a std::thread that is still joinable would end the process, so the thread is joined
// first.
searchService::~searchService() { Stop(); }

void searchService::Start() {
  if (thread_.joinable()) return;
  {
    std::lock_guard lock(changes_);
    stopping_ = false;
  }
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
}

void searchService::Stop() {
  if (!thread_.joinable()) return;
  {
    // Set under the mutex the waits use; otherwise the thread could test the flag, miss the
    // notification and sleep on. The atomic stop_ is for Build, which polls it without this lock.
    std::lock_guard lock(changes_);
    stopping_ = true;
  }
  stop_ = true;
  wake_.notify_all();
  thread_.join();
}

bool searchService::Pause() {
  std::unique_lock lock(changes_);
  // The wait gives up the lock while it sleeps, and a notification about a new change does not
  // shorten it, since only stopping_ ends it early.
  return wake_.wait_for(lock, retry_, [this] { return stopping_; });
}

void searchService::Run() {
  const context::Background ctx;
  for (;;) {
    auto built = Build();
    if (stop_) return;
    if (built) {
      // Held until ready_ is set, so a change reported now either is already in pending_ or waits
      // and then finds the finished index; none falls between the two.
      std::unique_lock lock(changes_);
      // The stream read a snapshot: what changed since is read again first.
      ApplyPending(ctx, **built, false);
      (*built)->Settle();
      {
        std::unique_lock write(mutex_);
        index_ = std::move(*built);
      }
      // Pairs with the acquire load in Ready: a thread that sees true also sees index_ set.
      ready_.store(true, std::memory_order_release);
      break;
    }
    logging::Print("search: the index could not be built: " + built.error().Message());
    if (Pause()) return;
  }
  // The build's passing tables were large: hand their memory back.
  malloc_trim(0);
  for (;;) {
    std::unique_lock lock(changes_);
    wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
    if (stopping_) return;
    ApplyPending(ctx, *index_, true);
    if (pending_.empty()) continue;
    // Pause locks changes_ itself, and the mutex is not recursive, so holding it here would
    // deadlock.
    lock.unlock();
    if (Pause()) return;
  }
}

error::Result<std::unique_ptr<Index>> searchService::Build() {
  auto workspace = ThreadWorkspace();
  if (!workspace) return error::Fail(std::move(workspace.error()));
  auto index = std::make_unique<Index>();
  const context::Background ctx;
  auto streamed =
      repository_->StreamActive(ctx, [&](models::SearchArticle article) -> error::Result<void> {
        // Run tests stop_ before it looks at the result, so this error is not logged as a failed
        // build.
        if (stop_) return error::Fail("search: stopped");
        index->Put(article, **workspace);
        return {};
      });
  if (!streamed) return error::Fail(std::move(streamed.error()));
  return index;
}

error::Result<void> searchService::Apply(const context::Context& ctx, const Change& change,
                                         Index& index, bool shared) {
  if (change.kind == Change::Kind::Tag) {
    auto ids = repository_->GetArticleIDsByTagID(ctx, change.id);
    if (!ids) return error::Fail(std::move(ids.error()));
    for (std::int64_t id : *ids) {
      // The first failure fails the whole tag change, so a retry asks for the tag's articles again
      // and rereads those already applied.
      if (auto applied = Apply(ctx, {Change::Kind::Article, id}, index, shared); !applied)
        return applied;
    }
    return {};
  }
  auto article = repository_->GetActiveByID(ctx, change.id);
  if (!article) return error::Fail(std::move(article.error()));
  auto workspace = ThreadWorkspace();
  if (!workspace) return error::Fail(std::move(workspace.error()));
  // Locked only after the article has been read, so searches go on during the repository call.
  // Where both locks are held, changes_ is taken before mutex_.
  std::unique_lock write(mutex_, std::defer_lock);
  if (shared) write.lock();
  // No active article under this id means it must leave the index.
  if (*article) {
    index.Put(**article, **workspace);
  } else {
    index.Remove(change.id, **workspace);
  }
  index.Settle();
  return {};
}

void searchService::ApplyPending(const context::Context& ctx, Index& index, bool shared) {
  std::vector<Change> failed;
  for (const Change& change : pending_) {
    // Failures keep their order and don't hold up the rest: of A, B and C with B failing, A and C
    // are applied and B stays.
    if (auto applied = Apply(ctx, change, index, shared); !applied) failed.push_back(change);
  }
  pending_ = std::move(failed);
}

void searchService::Changed(const context::Context& ctx, Change change) {
  std::lock_guard lock(changes_);
  // Once one change has failed, later ones queue here too, even if they could be read at once,
  // until the thread has emptied the list.
  if (!ready_.load(std::memory_order_acquire) || !pending_.empty()) {
    // Still building, or earlier changes wait: this one goes after them.
    pending_.push_back(change);
    wake_.notify_all();
    return;
  }
  if (auto applied = Apply(ctx, change, *index_, true); !applied) {
    logging::Print("search: a change could not be read, trying again: " +
                   applied.error().Message());
    pending_.push_back(change);
    wake_.notify_all();
  }
}

void searchService::ArticleChanged(const context::Context& ctx, std::int64_t id) {
  Changed(ctx, {Change::Kind::Article, id});
}

void searchService::TagChanged(const context::Context& ctx, std::int64_t tagID) {
  Changed(ctx, {Change::Kind::Tag, tagID});
}

error::Result<bool> searchService::Find(std::string_view query, std::size_t offset,
                                        std::size_t limit, ResultSink& sink) const {
  // Before the first build is done index_ is null; false tells the caller so, and the sink is not
  // called.
  if (!Ready()) return false;
  auto workspace = ThreadWorkspace();
  if (!workspace) return error::Fail(std::move(workspace.error()));
  std::shared_lock read(mutex_);
  index_->Find(query, offset, limit, **workspace, sink);
  return true;
}

}  // namespace search
