/*
 * Serves memory by moving an offset through one block and falls back to malloc when the block is
 * full. Both paths add to the round's demand, from which Reset sizes the block for the next round.
 * Pointers from malloc are listed so that Free, Reset or the destructor can release them.
 */
#include "lib/http/representation/arena.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace http::representation {
namespace {

constexpr std::size_t kAlignment = alignof(std::max_align_t);

constexpr std::size_t Aligned(std::size_t size) noexcept {
  return (size + kAlignment - 1) / kAlignment * kAlignment;
}

}  // namespace

Arena::~Arena() { FreeOutside(); }

void* Arena::Allocate(std::size_t size) noexcept {
  const std::size_t aligned = Aligned(std::max<std::size_t>(size, 1));
  demand_ += aligned;
  if (capacity_ - used_ >= aligned) {
    void* pointer = block_.get() + used_;
    used_ += aligned;
    return pointer;
  }
  void* pointer = std::malloc(aligned);
  if (pointer == nullptr) return nullptr;
  // Reset could not find an unlisted pointer, so failing to record it fails the allocation.
  try {
    outside_.push_back(pointer);
  } catch (const std::bad_alloc&) {
    std::free(pointer);
    return nullptr;
  }
  return pointer;
}

void Arena::Free(void* pointer) noexcept {
  if (pointer == nullptr) return;
  const auto it = std::find(outside_.begin(), outside_.end(), pointer);
  if (it == outside_.end()) return;  // in the block
  std::free(pointer);
  outside_.erase(it);
}

void Arena::FreeOutside() noexcept {
  for (void* pointer : outside_) std::free(pointer);
  outside_.clear();
}

void Arena::Reset() noexcept {
  FreeOutside();
  if (demand_ > capacity_ && demand_ <= keep_) {
    // new without an initialiser: the pages are touched only when used.
    block_.reset(new (std::nothrow) std::byte[demand_]);
    // When new fails the old block is already gone, so capacity 0 sends the next round to malloc.
    capacity_ = block_ ? demand_ : 0;
  }
  used_ = 0;
  demand_ = 0;
}

}  // namespace http::representation
