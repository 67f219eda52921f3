// Probing and growing the flat string table.
#include "internal/search/string_table.hpp"

#include <functional>

namespace search {

// Finds and stores keys by linear probing: the folded hash picks a starting slot, and Probe walks
// on to the key or the first empty slot, which Find reads as absent and Insert fills. Insert grows
// the table first, so an empty slot always remains to end the walk.
std::uint32_t StringTable::Hash(std::string_view key) noexcept {
  const std::size_t h = std::hash<std::string_view>{}(key);
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

std::size_t StringTable::Probe(std::string_view key, std::uint32_t hash) const noexcept {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.length == kEmpty) return i;
    if (slot.hash == hash && Key(slot) == key) return i;
  }
}

std::optional<std::uint32_t> StringTable::Find(std::string_view key) const {
  // An empty table may have no slots, and the mask would then wrap around.
  if (size_ == 0) return std::nullopt;
  const Slot& slot = slots_[Probe(key, Hash(key))];
  if (slot.length == kEmpty) return std::nullopt;
  return slot.value;
}

std::pair<std::uint32_t, bool> StringTable::Insert(std::string_view key, std::uint32_t value) {
  // With 64 slots the 33rd key gives 66 > 64 and doubles the table.
  if ((size_ + 1) * 2 > slots_.size()) Grow();
  const std::uint32_t hash = Hash(key);
  Slot& slot = slots_[Probe(key, hash)];
  if (slot.length != kEmpty) return {slot.value, false};
  slot = {hash, value, static_cast<std::uint32_t>(text_.size()),
          static_cast<std::uint32_t>(key.size())};
  text_.append(key);
  ++size_;
  return {value, true};
}

void StringTable::Grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.length == kEmpty) continue;
    // The stored hash saves rehashing; the keys are already distinct, so only a free slot is
    // sought.
    std::size_t i = slot.hash & mask;
    while (slots_[i].length != kEmpty) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

void StringTable::Clear() {
  // Assigning {} (or a short string) would keep the capacity.
  std::vector<Slot>().swap(slots_);
  std::string().swap(text_);
  size_ = 0;
}

}  // namespace search
