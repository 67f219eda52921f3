// A hash table from short strings to numbers, flat in memory: a few cache lines a lookup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace search {

// Open addressing with linear probing over 16-byte slots; the keys live one
// after another in one block of text. Grows by doubling at half full; never
// shrinks (Clear frees everything). Keys up to 4 GiB in all. Not thread-safe.
class StringTable {
 public:
  std::optional<std::uint32_t> Find(std::string_view key) const;
  // Adds key -> value unless the key is there; the value stored under the key
  // (the old one when it was there) and whether it was added.
  std::pair<std::uint32_t, bool> Insert(std::string_view key, std::uint32_t value);
  // Calls each(key, value) for every entry, in no particular order.
  template <class Each>
  void ForEach(Each&& each) const {
    for (const Slot& slot : slots_) {
      if (slot.length != kEmpty) each(Key(slot), slot.value);
    }
  }
  std::size_t Size() const noexcept { return size_; }
  bool Empty() const noexcept { return size_ == 0; }
  void Clear();
  std::size_t MemoryBytes() const noexcept {
    return slots_.capacity() * sizeof(Slot) + text_.capacity();
  }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t value = 0;
    std::uint32_t offset = 0;
    std::uint32_t length = kEmpty;
  };
  static std::uint32_t Hash(std::string_view key) noexcept;
  std::string_view Key(const Slot& slot) const noexcept {
    return {text_.data() + slot.offset, slot.length};
  }
  // The slot of `key`, or the empty slot where it would go.
  std::size_t Probe(std::string_view key, std::uint32_t hash) const noexcept;
  void Grow();

  std::vector<Slot> slots_;
  std::string text_;
  std::size_t size_ = 0;
};

}  // namespace search
