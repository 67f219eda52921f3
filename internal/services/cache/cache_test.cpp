// The page cache: sharing, flushing, and no stale page stored across a flush.
#include "internal/services/cache/cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

view::ViewData Page(std::string title) {
  return view::MakeViewData({{"pageTitle", std::move(title)}});
}

std::string TitleOf(const view::ViewData& data) { return *data->at("pageTitle").AsString(); }
std::string TitleOf(const interfaces::PagePtr& page) { return TitleOf(page->data); }

constexpr std::time_t kNow = 1'700'000'000;

// A page as the frame stores it: rendered, with `body` as its identity bytes.
interfaces::PagePtr Rendered(std::string title, std::string body = "<p>page</p>",
                             std::time_t expires = kNow + 3600) {
  auto page = std::make_shared<interfaces::CachedPage>();
  page->data = Page(std::move(title));
  page->variants = http::representation::Variants::Of(std::move(body), false);
  page->rendered = true;
  page->expires = expires;
  return page;
}

error::Result<interfaces::PagePtr> Built(std::string title) { return Rendered(std::move(title)); }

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

// Waits, with a deadline, until `done()`; a build holds itself back with it
// until the other callers have had their chance to miss the key.
template <class Done>
void Await(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::yield();
  }
}

// Many threads missing one key at once: `build` goes on once all the others
// wait for it, and every thread's outcome is collected.
struct Stampede {
  static constexpr int kThreads = 16;
  std::atomic<int> builds{0};
  std::vector<error::Result<interfaces::PagePtr>> outcomes =
      std::vector<error::Result<interfaces::PagePtr>>(kThreads, error::Fail("not run"));

  void Run(services::cache& c, const interfaces::Build<interfaces::PagePtr>& build) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        outcomes[t] = c.GetOrBuildPage("articlex", kNow, [&] {
          ++builds;
          Await([&] { return c.Waiting() == kThreads - 1; });
          return build();
        });
      });
    }
    for (auto& thread : threads) thread.join();
  }
};

TEST(Cache, ConcurrentMissesShareOneBuild) {
  services::cache c;
  Stampede stampede;
  stampede.Run(c, [] { return Built("built"); });
  EXPECT_EQ(stampede.builds.load(), 1);
  const auto stored = c.FindPage("articlex", kNow);
  ASSERT_NE(stored, nullptr);
  for (const auto& outcome : stampede.outcomes) {
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->get(), stored.get());  // the one build's value itself
  }
}

TEST(Cache, AFailedBuildReachesEveryWaiterAndIsNotStored) {
  services::cache c;
  Stampede stampede;
  stampede.Run(c, [] { return error::Result<interfaces::PagePtr>(error::Fail("database down")); });
  EXPECT_EQ(stampede.builds.load(), 1);
  for (const auto& outcome : stampede.outcomes) {
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().Message(), "database down");
  }
  EXPECT_FALSE(c.Get("articlex").has_value());

  // The next miss tries again.
  int builds = 0;
  auto retried = c.GetOrBuildPage("articlex", kNow, [&] {
    ++builds;
    return Built("recovered");
  });
  ASSERT_TRUE(retried.has_value());
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(TitleOf(*c.Get("articlex")), "recovered");
}

TEST(Cache, AFaultThrownByTheBuildReachesEveryWaiter) {
  services::cache c;
  std::atomic<int> builds{0}, faults{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < Stampede::kThreads; ++t) {
    threads.emplace_back([&] {
      try {
        c.GetOrBuildPage("articlex", kNow, [&]() -> error::Result<interfaces::PagePtr> {
          ++builds;
          Await([&] { return c.Waiting() == Stampede::kThreads - 1; });
          throw std::runtime_error("template exploded");
        });
      } catch (const std::runtime_error& fault) {
        if (std::string(fault.what()) == "template exploded") ++faults;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(builds.load(), 1);
  EXPECT_EQ(faults.load(), Stampede::kThreads);
  EXPECT_FALSE(c.Get("articlex").has_value());
}

TEST(Cache, AFlushDuringTheBuildLeavesNothingStored) {
  services::cache c;
  Stampede stampede;
  stampede.Run(c, [&] {
    c.FlushAll();
    return Built("read before the change");
  });
  EXPECT_EQ(stampede.builds.load(), 1);
  for (const auto& outcome : stampede.outcomes) {
    ASSERT_TRUE(outcome.has_value());  // the callers still get their build
    EXPECT_EQ(TitleOf(*outcome), "read before the change");
  }
  EXPECT_FALSE(c.Get("articlex").has_value());
}

// A caller that arrives after a flush must not be handed a build that read
// the database before it.
TEST(Cache, ACallerAfterAFlushDoesNotJoinAnOlderBuild) {
  services::cache c;
  std::atomic<bool> started{false}, release{false};
  std::thread old([&] {
    auto outcome = c.GetOrBuildPage("articlex", kNow, [&] {
      started = true;
      Await([&] { return release.load(); });
      return Built("old");
    });
    EXPECT_EQ(TitleOf(*outcome), "old");
  });
  Await([&] { return started.load(); });
  c.FlushAll();
  auto fresh = c.GetOrBuildPage("articlex", kNow, [] { return Built("new"); });
  release = true;
  old.join();
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(TitleOf(*fresh), "new");
  EXPECT_EQ(TitleOf(*c.Get("articlex")), "new");  // the older build did not replace it
}

TEST(Cache, SharedListsAreReadOncePerGeneration) {
  services::cache c;
  int previewReads = 0, tagReads = 0;
  // Each read's list holds one record whose ID counts the reads.
  auto previews = [&] {
    models::ArticlePreview preview;
    preview.ID = ++previewReads;
    return error::Result<std::vector<models::ArticlePreview>>(std::vector{preview});
  };
  auto tags = [&] {
    models::Tag tag;
    tag.ID = ++tagReads;
    return error::Result<std::vector<models::Tag>>(std::vector{tag});
  };
  auto first = c.SharedAllPreview(previews);
  auto again = c.SharedAllPreview(previews);
  ASSERT_TRUE(first && again);
  EXPECT_EQ(first->get(), again->get());
  EXPECT_EQ(previewReads, 1);
  EXPECT_EQ(tagReads, 0);  // each list is read only when asked for
  EXPECT_EQ((**c.SharedAllUsed(tags))[0].ID, 1);
  EXPECT_EQ((**c.SharedAllUsed(tags))[0].ID, 1);
  EXPECT_FALSE(c.Get("").has_value());  // not among the pages

  c.FlushAll();
  EXPECT_EQ((**c.SharedAllPreview(previews))[0].ID, 2);
  EXPECT_EQ((**c.SharedAllUsed(tags))[0].ID, 2);
  EXPECT_EQ((*first)->at(0).ID, 1);  // a list already handed out stays whole

  // A failed read is not kept.
  auto failing = [&] {
    ++tagReads;
    return error::Result<std::vector<models::Tag>>(error::Fail("tags down"));
  };
  c.FlushAll();
  EXPECT_EQ(c.SharedAllUsed(failing).error().Message(), "tags down");
  EXPECT_EQ((**c.SharedAllUsed(tags))[0].ID, 4);
}

// Stores `page` under `key` through the one way the frame stores pages.
void Put(services::cache& c, const std::string& key, interfaces::PagePtr page) {
  ASSERT_TRUE(
      c.GetOrBuildPage(key, kNow, [&] { return error::Result<interfaces::PagePtr>(page); }));
}

TEST(Cache, KeepsPagesWithinItsBudgetLeastRecentlyUsedFirstOut) {
  const std::string body(4000, 'x');
  const std::size_t entry = Rendered("a", body)->Bytes() + std::string("articlea").size() +
                            services::PageStore::kEntryOverhead;
  services::cache c(3 * entry + entry / 2);
  for (const char* name : {"a", "b", "c"})
    Put(c, std::string("article") + name, Rendered(name, body));
  EXPECT_EQ(c.Size(), 3u);
  ASSERT_NE(c.FindPage("articlea", kNow), nullptr);  // "a" is used again, "b" is not

  Put(c, "articled", Rendered("d", body));
  EXPECT_EQ(c.FindPage("articleb", kNow), nullptr);
  for (const char* key : {"articlea", "articlec", "articled"}) {
    EXPECT_NE(c.FindPage(key, kNow), nullptr) << key;
  }
  EXPECT_LE(c.Bytes(), 3 * entry + entry / 2);

  // Its second chance moved "a" behind "c" and "d": without new uses, those
  // two go first.
  Put(c, "articlee", Rendered("e", body));
  Put(c, "articlef", Rendered("f", body));
  EXPECT_EQ(c.Size(), 3u);
  EXPECT_EQ(c.FindPage("articlec", kNow), nullptr);
  EXPECT_EQ(c.FindPage("articled", kNow), nullptr);
  EXPECT_NE(c.FindPage("articlea", kNow), nullptr);

  // A page larger than the whole budget is served to its callers, not kept.
  auto huge = c.GetOrBuildPage("articlehuge", kNow, [&] {
    return error::Result<interfaces::PagePtr>(Rendered("huge", std::string(4 * entry, 'y')));
  });
  ASSERT_TRUE(huge.has_value());
  EXPECT_EQ(c.FindPage("articlehuge", kNow), nullptr);
  EXPECT_EQ(c.Size(), 3u);
}

TEST(Cache, ViewDataAloneAndExpiredRenderingsAreMisses) {
  services::cache c;
  c.Set("articlex", Page("data only"));
  EXPECT_EQ(c.FindPage("articlex", kNow), nullptr);
  EXPECT_EQ(TitleOf(*c.Get("articlex")), "data only");
  Put(c, "articlex", Rendered("rendered", "<p>x</p>", kNow + 10));
  EXPECT_NE(c.FindPage("articlex", kNow + 9), nullptr);
  EXPECT_EQ(c.FindPage("articlex", kNow + 10), nullptr);  // the year turned
  int builds = 0;
  auto rebuilt = c.GetOrBuildPage("articlex", kNow + 10, [&] {
    ++builds;
    return Built("next year");
  });
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(TitleOf(*rebuilt), "next year");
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
