// The open-file cache: sharing, clean-up and remembered misses.
#include "lib/http/static/file_cache.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "lib/http/static/test_directory.hpp"

namespace http::static_files {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The background clean-up is pushed far out so that only explicit sweeps act.
constexpr CacheTiming kManual{milliseconds(3'600'000), milliseconds(10'000)};
// One millisecond past the maxAge of kManual, so an entry stored just before the call counts as
// too old when a sweep is given now plus this.
constexpr milliseconds kPastMaxAge{10'001};

// GoogleTest builds a new fixture for each test, so no test sees the files another one wrote.
class FileCacheTest : public ::testing::Test {
 protected:
  testing::TestDirectory dir_;
};

TEST_F(FileCacheTest, LoadsRegularFilesAndDirectoryIndexes) {
  // The third argument sets the modification time, which the checks below expect back both as a
  // number and as an HTTP date.
  dir_.Write("style.css", "body{}", 784111777);
  dir_.Write("index.html", "<p>top</p>");
  dir_.Write("docs/index.html", "<p>docs</p>");
  std::filesystem::create_directory(dir_.Root() / "empty");
  FileCache cache(dir_.Root().string(), kManual);

  auto css = cache.Get("/style.css");
  ASSERT_TRUE(css.has_value());
  ASSERT_NE(*css, nullptr);
  EXPECT_EQ((*css)->Content(), "body{}");
  EXPECT_EQ((*css)->contentType, "text/css; charset=utf-8");
  EXPECT_EQ((*css)->lastModified, "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ((*css)->modified, 784111777);

  EXPECT_EQ((*cache.Get("/"))->Content(), "<p>top</p>");
  EXPECT_EQ((*cache.Get("/docs"))->Content(), "<p>docs</p>");
  // The outer dereference unwraps a successful result: a miss is a null file, not an error.
  EXPECT_EQ(*cache.Get("/empty"), nullptr);
  EXPECT_EQ(*cache.Get("/missing.css"), nullptr);
  // A path that goes on below a regular file also counts as a plain miss.
  EXPECT_EQ(*cache.Get("/style.css/x"), nullptr);
}

TEST_F(FileCacheTest, OnlyRegularFilesAreServed) {
  ASSERT_EQ(::mkfifo((dir_.Root() / "pipe").c_str(), 0600), 0);
  // This link leads out of the root and to a device, and either is enough for a miss.
  std::filesystem::create_symlink("/dev/null", dir_.Root() / "device");
  ASSERT_EQ(::mkfifo((dir_.Root() / "fifo-index").c_str(), 0600), 0);
  std::filesystem::create_directory(dir_.Root() / "dir");
  // "/dir" stands for its index.html, so the file type must also be checked after that step.
  ASSERT_EQ(::mkfifo((dir_.Root() / "dir" / "index.html").c_str(), 0600), 0);
  FileCache cache(dir_.Root().string(), kManual);

  // Opening a FIFO for reading would block until a writer comes; none does.
  for (const char* path : {"/pipe", "/device", "/dir"}) {
    auto file = cache.Get(path);
    ASSERT_TRUE(file.has_value()) << path;
    EXPECT_EQ(*file, nullptr) << path;
  }
}

TEST_F(FileCacheTest, ServesTheCachedCopyUntilTheCleanUpDropsIt) {
  dir_.Write("a.txt", "old");
  FileCache cache(dir_.Root().string(), kManual);
  FilePtr first = *cache.Get("/a.txt");
  dir_.Write("a.txt", "new");
  // Compares addresses, not contents: the second request shares the very object of the first.
  EXPECT_EQ(*cache.Get("/a.txt"), first);

  // Too young to go, and then held by a request.
  cache.Sweep(Clock::now());
  EXPECT_EQ(cache.Size(), 1u);
  // Old enough now, but `first` still shares ownership, so the entry must stay.
  cache.Sweep(Clock::now() + kPastMaxAge);
  EXPECT_EQ(cache.Size(), 1u);
  EXPECT_EQ((*cache.Get("/a.txt"))->Content(), "old");

  // A weak pointer watches the file without holding it, so it does not keep the clean-up from
  // dropping the entry.
  const std::weak_ptr<const CachedFile> watch = first;
  first.reset();
  cache.Sweep(Clock::now() + kPastMaxAge);
  EXPECT_EQ(cache.Size(), 0u);
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ((*cache.Get("/a.txt"))->Content(), "new");
}

TEST_F(FileCacheTest, RemembersMissingPathsUntilTheCleanUp) {
  FileCache cache(dir_.Root().string(), kManual);
  EXPECT_EQ(*cache.Get("/late.txt"), nullptr);
  EXPECT_EQ(cache.MissingSize(), 1u);

  // A file added meanwhile is not looked for on every request...
  dir_.Write("late.txt", "here");
  EXPECT_EQ(*cache.Get("/late.txt"), nullptr);
  cache.Sweep(Clock::now());
  EXPECT_EQ(*cache.Get("/late.txt"), nullptr);

  // ...but shows up once the entry is older than maxAge and swept.
  cache.Sweep(Clock::now() + kPastMaxAge);
  EXPECT_EQ(cache.MissingSize(), 0u);
  auto found = cache.Get("/late.txt");
  ASSERT_NE(*found, nullptr);
  EXPECT_EQ((*found)->Content(), "here");
}

TEST_F(FileCacheTest, TheMemoryOfMissingPathsIsBounded) {
  FileCache cache(dir_.Root().string(), kManual,
                  CacheLimits{.maxMissing = 2, .maxMissingPathLength = 8});
  // "/a" and "/b" fill the two places; "/c" and "/d" still get the right answer but are not
  // remembered.
  for (const char* path : {"/a", "/b", "/c", "/d"}) EXPECT_EQ(*cache.Get(path), nullptr);
  EXPECT_EQ(cache.MissingSize(), 2u);
  // Makes room first, so that the 13 characters of the next path, over the limit of 8, are the
  // sole reason it is not remembered.
  cache.Sweep(Clock::now() + kPastMaxAge);
  EXPECT_EQ(*cache.Get("/this-is-long"), nullptr);
  EXPECT_EQ(cache.MissingSize(), 0u);
  // Found files do not count against the bound.
  dir_.Write("e", "e");
  dir_.Write("f", "f");
  dir_.Write("g", "g");
  for (const char* path : {"/e", "/f", "/g"}) EXPECT_NE(*cache.Get(path), nullptr);
  EXPECT_EQ(cache.Size(), 3u);
}

TEST_F(FileCacheTest, TheBackgroundCleanUpRunsOnceStarted) {
  dir_.Write("a.txt", "a");
  // With a maxAge of zero an entry can go at the first sweep after it was stored.
  FileCache cache(dir_.Root().string(), CacheTiming{milliseconds(5), milliseconds(0)});
  ASSERT_NE(*cache.Get("/a.txt"), nullptr);
  EXPECT_EQ(*cache.Get("/b.txt"), nullptr);
  cache.Start();
  // The sweep comes at an unknown moment, so the test polls, and a clean-up that never runs fails
  // after 10 seconds instead of hanging.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while ((cache.Size() != 0 || cache.MissingSize() != 0) && Clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(cache.Size(), 0u);
  EXPECT_EQ(cache.MissingSize(), 0u);
}

TEST_F(FileCacheTest, ConcurrentReadersAndCleanUp) {
  dir_.Write("a.txt", "aaaa");
  dir_.Write("b.txt", "bbbb");
  // Sweeping every millisecond with no minimum age makes the readers meet hits, fresh loads and
  // removals mixed together.
  FileCache cache(dir_.Root().string(), CacheTiming{milliseconds(1), milliseconds(0)});
  cache.Start();
  std::atomic<int> wrong{0};
  std::vector<std::jthread> readers;
  for (int t = 0; t < 4; ++t) {
    // `t` is copied because the loop goes on changing it; the cache and the counter are declared
    // before the threads and outlive them.
    readers.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // The thread number shifts the cycle: at i = 0 threads 0 to 3 ask for a, b, none and a.
        const char* path = (i + t) % 3 == 0 ? "/a.txt" : (i + t) % 3 == 1 ? "/b.txt" : "/none";
        auto file = cache.Get(path);
        // Just "/none" has an "n" after the slash, so a null file is right for that path and wrong
        // for the other two.
        const bool ok = file.has_value() && ((*file == nullptr) == (path[1] == 'n')) &&
                        (*file == nullptr || (*file)->Content().size() == 4);
        if (!ok) ++wrong;
      }
    });
  }
  // Destroying a jthread joins it, so the count is final when it is read.
  readers.clear();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace http::static_files
