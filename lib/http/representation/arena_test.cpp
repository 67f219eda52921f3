// The compressors' bump allocator: rounds reuse one block that grows to fit, within a bound.
#include "lib/http/representation/arena.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace http::representation {
namespace {

struct Piece {
  std::byte* at;
  std::size_t size;
};

// One round of allocations of `sizes`, each filled so overlaps would show.
std::vector<Piece> Round(Arena& arena, const std::vector<std::size_t>& sizes) {
  std::vector<Piece> pieces;
  for (std::size_t size : sizes) {
    auto* at = static_cast<std::byte*>(arena.Allocate(size));
    EXPECT_NE(at, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(at) % alignof(std::max_align_t), 0u);
    std::memset(at, static_cast<int>(pieces.size()), size);
    pieces.push_back({at, size});
  }
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    for (std::size_t k = 0; k < pieces[i].size; ++k) {
      EXPECT_EQ(pieces[i].at[k], static_cast<std::byte>(i)) << "piece " << i << " was overwritten";
    }
  }
  return pieces;
}

TEST(Arena, TheNextRoundOfTheSameDemandComesFromOneKeptBlock) {
  Arena arena(1 << 20);
  const std::vector<std::size_t> sizes = {1000, 1, 65536, 333, 20000};
  EXPECT_EQ(arena.Capacity(), 0u);
  Round(arena, sizes);  // all from malloc: no block yet
  arena.Reset();
  const std::size_t grown = arena.Capacity();
  EXPECT_GE(grown, 1000u + 1 + 65536 + 333 + 20000);

  for (int again = 0; again < 3; ++again) {
    const std::vector<Piece> pieces = Round(arena, sizes);
    const std::byte* first = pieces.front().at;
    for (const Piece& piece : pieces) {
      EXPECT_GE(piece.at, first);
      EXPECT_LE(piece.at + piece.size, first + grown) << "outside the kept block";
    }
    arena.Reset();
    EXPECT_EQ(arena.Capacity(), grown);
  }
}

TEST(Arena, DemandBeyondTheBoundIsServedButNotKept) {
  Arena arena(4096);
  Round(arena, {1000});
  arena.Reset();
  const std::size_t kept = arena.Capacity();
  ASSERT_GT(kept, 0u);
  // Larger than the bound: served from malloc, freed one by one or at the end.
  auto* big = arena.Allocate(100000);
  ASSERT_NE(big, nullptr);
  std::memset(big, 1, 100000);
  arena.Free(big);
  Round(arena, {5000, 7000});
  arena.Reset();
  EXPECT_EQ(arena.Capacity(), kept);
}

}  // namespace
}  // namespace http::representation
