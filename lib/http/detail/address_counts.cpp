// Linear probing with backward-shift deletion, so no slot is ever a tombstone.
#include "lib/http/detail/address_counts.hpp"

#include <algorithm>
#include <utility>

namespace http::detail {
namespace {

constexpr std::size_t kFirstSize = 64;

std::size_t Hash(const AddressKey& key) noexcept {
  // splitmix64's finaliser over both halves.
  std::uint64_t x = key.low ^ (key.high * 0x9e3779b97f4a7c15ULL);
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return static_cast<std::size_t>(x ^ (x >> 31));
}

}  // namespace

std::size_t AddressCounts::Find(const AddressKey& address) const noexcept {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = Hash(address) & mask;
  while (slots_[i].count != 0 && !(slots_[i].key == address)) i = (i + 1) & mask;
  return i;
}

void AddressCounts::Grow() {
  const std::size_t size = std::max(kFirstSize, slots_.size() * 2);
  std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(size));
  for (const Slot& slot : old) {
    if (slot.count != 0) slots_[Find(slot.key)] = slot;
  }
}

bool AddressCounts::TryAdd(const AddressKey& address, std::size_t limit) {
  std::lock_guard lock(mutex_);
  // At most half full keeps the probe sequences short.
  if (2 * (used_ + 1) > slots_.size()) Grow();
  Slot& slot = slots_[Find(address)];
  if (limit != 0 && slot.count >= limit) return false;
  if (slot.count == 0) {
    slot.key = address;
    ++used_;
  }
  ++slot.count;
  return true;
}

void AddressCounts::Remove(const AddressKey& address) {
  std::lock_guard lock(mutex_);
  if (slots_.empty()) return;
  std::size_t hole = Find(address);
  if (slots_[hole].count == 0 || --slots_[hole].count != 0) return;
  --used_;
  // Moves back each later entry of the run that may not sit behind the hole.
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t j = (hole + 1) & mask; slots_[j].count != 0; j = (j + 1) & mask) {
    const std::size_t home = Hash(slots_[j].key) & mask;
    // Whether `home` lies cyclically in (hole, j]: the entry is then fine where it is.
    const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
    if (stays) continue;
    slots_[hole] = slots_[j];
    hole = j;
  }
  slots_[hole] = Slot{};
}

std::size_t AddressCounts::Count(const AddressKey& address) const {
  std::lock_guard lock(mutex_);
  if (slots_.empty()) return 0;
  return slots_[Find(address)].count;
}

std::size_t AddressCounts::Addresses() const {
  std::lock_guard lock(mutex_);
  return used_;
}

}  // namespace http::detail
