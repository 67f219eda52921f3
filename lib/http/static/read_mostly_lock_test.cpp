// The per-thread readers-writer lock: a waiting writer holds up no reader.
#include "lib/http/static/read_mostly_lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace http::static_files {
namespace {

using namespace std::chrono_literals;

bool Eventually(const std::atomic<int>& value, int wanted) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (value.load() < wanted) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(ReadMostlyLock, ReadersOfEverySlotGetInWhileAWriterWaits) {
  ReadMostlyLock lock;
  std::atomic<bool> release{false};
  std::atomic<int> holding{0};
  // The reader the writer waits for holds the last slot, so every other slot
  // comes before it: a writer that took slots in order and waited holding
  // them would keep all other readers out.
  std::thread holder;
  for (std::size_t tries = 0; tries < ReadMostlyLock::kSlots && !holder.joinable(); ++tries) {
    std::size_t slot = 0;
    std::thread([&] { slot = ReadMostlyLock::ThreadSlot(); }).join();
    if (slot != ReadMostlyLock::kSlots - 2) continue;  // the next thread takes the last one
    holder = std::thread([&] {
      std::shared_lock held(lock);
      holding = ReadMostlyLock::ThreadSlot() == ReadMostlyLock::kSlots - 1 ? 1 : 2;
      while (!release) std::this_thread::sleep_for(1ms);
    });
  }
  ASSERT_TRUE(holder.joinable());
  ASSERT_TRUE(Eventually(holding, 1));
  ASSERT_EQ(holding.load(), 1) << "another thread took a slot meanwhile";

  std::atomic<int> written{0};
  std::thread writer([&] {
    std::unique_lock exclusive(lock);
    written = 1;
  });
  std::atomic<int> read{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 32; ++i) {
    readers.emplace_back([&] {
      std::shared_lock shared(lock);
      ++read;
    });
  }
  EXPECT_TRUE(Eventually(read, 32)) << "readers waited for a writer that waits itself";
  EXPECT_EQ(written.load(), 0) << "the writer got in while a reader held its slot";

  release = true;
  holder.join();
  EXPECT_TRUE(Eventually(written, 1));
  writer.join();
  for (std::thread& reader : readers) reader.join();
}

}  // namespace
}  // namespace http::static_files
