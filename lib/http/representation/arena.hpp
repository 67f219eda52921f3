// A bump allocator for the allocations of one compression, reused by the next.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace http::representation {

// Hands out memory from one block and takes it all back at once with Reset,
// so a compressor that allocates the same tables for every body (brotli:
// about 700 KB in two dozen pieces for a page) costs no malloc, no lock and
// no page fault once the block has grown to fit. What does not fit the block
// comes from malloc and goes back at Free or Reset; the next Reset grows the
// block to the whole demand of the round it ends, up to `keep` bytes, so the
// memory kept stays bounded whatever the largest body. Not thread-safe: one
// compression at a time.
class Arena {
 public:
  explicit Arena(std::size_t keep) noexcept : keep_(keep) {}
  ~Arena();
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // Memory for `size` bytes aligned like malloc's, or null when malloc fails.
  void* Allocate(std::size_t size) noexcept;
  // Gives back what came from malloc; memory of the block waits for Reset.
  void Free(void* pointer) noexcept;
  // Ends the round: everything handed out is invalid from here on.
  void Reset() noexcept;

  // The block's size: the memory kept between rounds.
  std::size_t Capacity() const noexcept { return capacity_; }

 private:
  void FreeOutside() noexcept;

  const std::size_t keep_;
  std::unique_ptr<std::byte[]> block_;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
  // The bytes asked for in this round, the block's and malloc's together.
  std::size_t demand_ = 0;
  std::vector<void*> outside_;  // from malloc, not yet freed
};

}  // namespace http::representation
