// The page cache: sharing, flushing, and no stale page stored across a flush.
#include "internal/services/cache/cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <mutex>
#include <vector>

namespace {

view::ViewData Page(std::string title) { return view::MakeViewData({{"pageTitle", std::move(title)}}); }

std::string TitleOf(const view::ViewData& data) { return *data->at("pageTitle").AsString(); }

TEST(Cache, GetReturnsTheStoredValueItselfAndSetReplaces) {
  services::cache c;
  EXPECT_FALSE(c.Get("all-preview-articles").has_value());

  auto first = Page("first");
  c.Set("all-preview-articles", first);
  auto hit = c.Get("all-preview-articles");
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->get(), first.get());  // shared, not copied

  c.Set("all-preview-articles", Page("second"));
  EXPECT_EQ(TitleOf(*c.Get("all-preview-articles")), "second");
  EXPECT_FALSE(c.Get("all-preview").has_value());
  EXPECT_FALSE(c.Get("").has_value());
}

TEST(Cache, FlushAllEmptiesButHeldValuesStayAlive) {
  services::cache c;
  c.FlushAll();  // on an empty cache: nothing visible but the count
  EXPECT_EQ(c.Generation(), 1u);

  c.Set("taggo", Page("go"));
  c.Set("articleintro", Page("intro"));
  auto held = *c.Get("taggo");
  c.FlushAll();
  EXPECT_FALSE(c.Get("taggo").has_value());
  EXPECT_FALSE(c.Get("articleintro").has_value());
  EXPECT_EQ(TitleOf(held), "go");
  EXPECT_EQ(held.use_count(), 1);  // the cache let go of it

  c.Set("taggo", Page("go again"));
  EXPECT_EQ(TitleOf(*c.Get("taggo")), "go again");
}

TEST(Cache, SetWithGenerationDropsBuildsThatOverlapAFlush) {
  services::cache c;
  auto before = c.Generation();
  c.Set("articlex", Page("fresh"), before);
  EXPECT_TRUE(c.Get("articlex").has_value());

  // A build that read the database before a flush and stores after it.
  auto stale = c.Generation();
  c.FlushAll();
  c.Set("articlex", Page("stale"), stale);
  EXPECT_FALSE(c.Get("articlex").has_value());

  // A stale build must not overwrite an entry made after the flush either.
  c.Set("articlex", Page("new"), c.Generation());
  c.Set("articlex", Page("stale"), stale);
  EXPECT_EQ(TitleOf(*c.Get("articlex")), "new");
}

// Readers, writers and flushers at once. Each writer tags its value with the
// generation it read; after every flush, no value of an older generation may
// be visible, and readers must always see a whole value.
TEST(Cache, ConcurrentReadersWritersAndFlushes) {
  services::cache c;
  constexpr int kWriters = 4, kReaders = 4, kRounds = 2000, kFlushes = 200;
  std::atomic<int> staleSeen{0};

  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kRounds; ++i) {
        auto generation = c.Generation();
        auto data = view::MakeViewData({{"generation", static_cast<std::int64_t>(generation)}});
        c.Set("key" + std::to_string((w + i) % 8), data, generation);
      }
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&, r] {
      for (int i = 0; i < kRounds; ++i) {
        // The generation read before the lookup is a lower bound for what the value may carry.
        auto floor = c.Generation();
        if (auto hit = c.Get("key" + std::to_string((r + i) % 8))) {
          auto stored = static_cast<std::uint64_t>(*(*hit)->at("generation").AsInt());
          if (stored < floor) ++staleSeen;
        }
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < kFlushes; ++i) c.FlushAll();
  });
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(staleSeen.load(), 0);
  EXPECT_EQ(c.Generation(), static_cast<std::uint64_t>(kFlushes));
}

// Asking for a lock the calling thread already holds is undefined, so the
// probes run on a second thread.
TEST(Cache, LockOperationsGuardTheSameLock) {
  services::cache c;
  auto probe = [&c] {
    struct Result {
      bool write, read;
    } result{};
    std::thread([&] {
      result.write = c.TryLock();
      if (result.write) c.Unlock();
      result.read = c.TryRLock();
      if (result.read) c.RUnlock();
    }).join();
    return std::pair{result.write, result.read};
  };

  EXPECT_EQ(probe(), std::pair(true, true));
  c.RLock();
  EXPECT_EQ(probe(), std::pair(false, true));
  c.RUnlock();
  c.Lock();
  EXPECT_EQ(probe(), std::pair(false, false));
  c.Unlock();
  {
    auto reader = c.RLocker();
    std::lock_guard guard(reader);
    EXPECT_EQ(probe(), std::pair(false, true));
  }
  EXPECT_EQ(probe(), std::pair(true, true));
}

}  // namespace
