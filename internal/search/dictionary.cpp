// The sorted table of a Dictionary and the merge that keeps it sorted.
#include "internal/search/dictionary.hpp"

#include <algorithm>
#include <utility>

namespace search {

// The length byte is read as unsigned, so lengths of 128 to 255 do not turn negative. The view
// points into text_ and lasts only until text_ next grows.
std::string_view Dictionary::WordAt(std::uint32_t offset) const noexcept {
  return {text_.data() + offset + 1, static_cast<unsigned char>(text_[offset])};
}

// Relies on entries_ being in string_view's order, which compares bytes as unsigned; Settle sorts
// and merges by the same comparison.
std::vector<Dictionary::Entry>::const_iterator Dictionary::LowerBound(std::string_view word) const {
  return std::lower_bound(
      entries_.begin(), entries_.end(), word,
      [this](const Entry& e, std::string_view w) { return WordAt(e.offset) < w; });
}

std::optional<std::uint32_t> Dictionary::Find(std::string_view word) const {
  if (auto it = LowerBound(word); it != entries_.end() && WordAt(it->offset) == word) return it->id;
  return fresh_.Find(word);
}

bool Dictionary::Insert(std::string_view word, std::uint32_t id) {
  // A longer word would not fit its length byte; it is refused with the same false as a duplicate.
  if (word.size() > 255) return false;
  if (auto it = LowerBound(word); it != entries_.end() && WordAt(it->offset) == word) return false;
  return fresh_.Insert(word, id).second;
}

void Dictionary::Settle() {
  if (fresh_.Empty()) return;
  std::vector<Entry> added;
  added.reserve(fresh_.Size());
  fresh_.ForEach([&](std::string_view word, std::uint32_t id) {
    // The entry keeps an offset, not a pointer, because text_ may move as it grows.
    added.push_back({static_cast<std::uint32_t>(text_.size()), id});
    text_ += static_cast<char>(word.size());
    text_ += word;
  });
  fresh_.Clear();
  const auto byWord = [this](const Entry& a, const Entry& b) {
    return WordAt(a.offset) < WordAt(b.offset);
  };
  std::sort(added.begin(), added.end(), byWord);
  std::vector<Entry> merged;
  merged.reserve(entries_.size() + added.size());
  std::merge(entries_.begin(), entries_.end(), added.begin(), added.end(),
             std::back_inserter(merged), byWord);
  entries_ = std::move(merged);
  text_.shrink_to_fit();
}

std::span<const Dictionary::Entry> Dictionary::WithPrefix(std::string_view prefix) const {
  // Words that share a prefix stand together, starting at the first word not less than it: for
  // "ca" in "bat", "cab", "cat", "cow" the range is "cab" and "cat".
  const auto first = LowerBound(prefix);
  // The first word after all those that begin with the prefix.
  const auto last = std::partition_point(
      first, entries_.cend(), [&](const Entry& e) { return WordAt(e.offset).starts_with(prefix); });
  return {first, last};
}

std::size_t Dictionary::MemoryBytes() const noexcept {
  return text_.capacity() + entries_.capacity() * sizeof(Entry) + fresh_.MemoryBytes();
}

}  // namespace search
