// The per-address connection counts against a plain map, through growth and removals.
#include "lib/http/detail/address_counts.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace http::detail {
namespace {

AddressKey Key(std::uint32_t v4) { return {0, 0xffff00000000ULL | v4}; }

// Adds and removes at random over few addresses, so that probe runs collide,
// grow and are cut by removals; every count must stay what the map says.
TEST(AddressCounts, AgreeWithAMapThroughGrowthAndRemovals) {
  AddressCounts counts;
  std::map<std::uint32_t, std::size_t> model;
  std::mt19937 random(7);
  for (int step = 0; step < 200000; ++step) {
    const std::uint32_t address = random() % 3000;
    const bool add = model[address] == 0 || random() % 2 == 0;
    if (add) {
      ASSERT_TRUE(counts.TryAdd(Key(address), 0));
      ++model[address];
    } else {
      counts.Remove(Key(address));
      --model[address];
    }
    if (step % 997 == 0) {
      std::size_t holding = 0;
      for (const auto& [a, n] : model) {
        ASSERT_EQ(counts.Count(Key(a)), n) << "address " << a << " at step " << step;
        holding += n != 0;
      }
      ASSERT_EQ(counts.Addresses(), holding);
    }
  }
}

TEST(AddressCounts, TheLimitHoldsPerAddress) {
  AddressCounts counts;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(counts.TryAdd(Key(1), 3));
  EXPECT_FALSE(counts.TryAdd(Key(1), 3));
  EXPECT_EQ(counts.Count(Key(1)), 3u);
  EXPECT_TRUE(counts.TryAdd(Key(2), 3));
  counts.Remove(Key(1));
  EXPECT_TRUE(counts.TryAdd(Key(1), 3));
  EXPECT_TRUE(counts.TryAdd(Key(1), 0));  // 0: no limit
}

}  // namespace
}  // namespace http::detail
