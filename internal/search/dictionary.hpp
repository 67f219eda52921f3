// A compact map from words to numbers that also lists the words with a given prefix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/search/string_table.hpp"

namespace search {

// Words (at most 255 bytes each) to 32-bit numbers. Settled entries are kept
// sorted in one block of text, a few bytes beside each word; new ones wait in a
// hash table until Settle() sorts them in, which costs one pass over the whole
// table, so many inserts should be settled at once. Find sees both;
// WithPrefix only settled entries. Not thread-safe.
class Dictionary {
 public:
  std::optional<std::uint32_t> Find(std::string_view word) const;
  // Adds `word` unless it is present; false when it was.
  bool Insert(std::string_view word, std::uint32_t id);
  void Settle();
  // A settled word (its place in the table's text) and its number.
  struct Entry {
    std::uint32_t offset;  // of the length byte in the text
    std::uint32_t id;
  };
  // The settled entries whose words begin with `prefix`, in the words' byte
  // order: one range of the table, found by two binary searches.
  std::span<const Entry> WithPrefix(std::string_view prefix) const;
  std::size_t Size() const noexcept { return entries_.size() + fresh_.Size(); }
  // Bytes held, approximately.
  std::size_t MemoryBytes() const noexcept;

 private:
  std::string_view WordAt(std::uint32_t offset) const noexcept;
  std::vector<Entry>::const_iterator LowerBound(std::string_view word) const;

  std::string text_;            // each word as a length byte and its bytes
  std::vector<Entry> entries_;  // sorted by word
  StringTable fresh_;
};

}  // namespace search
