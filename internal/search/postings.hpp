// The byte form of the index's postings: which articles hold a term, how often in each field,
// and where in the body it first occurs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace search {

// The fields an article is searched in, in the order of their weights.
enum Field : std::uint8_t { kTitle, kTags, kPreview, kText, kFields };

// One article's record in a term's postings.
struct Posting {
  std::uint32_t doc = 0;
  // Occurrences per field; title and preview count up to 7, tags up to 3.
  std::array<std::uint32_t, kFields> count{};
  // Where in the body the term first occurs (when count[kText] > 0), in units
  // of the article's offset scale (see AppendPosting).
  std::uint16_t firstOffset = 0;
};

namespace detail {

inline void AppendVarint(std::vector<std::uint8_t>& out, std::uint32_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

inline std::uint32_t ReadVarint(const std::uint8_t*& at) {
  std::uint32_t value = *at++;
  if (value < 0x80) return value;
  value &= 0x7F;
  for (int shift = 7;; shift += 7) {
    const std::uint8_t byte = *at++;
    value |= static_cast<std::uint32_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0 || shift >= 28) return value;
  }
}

}  // namespace detail

// Appends a posting: the article number minus `previous` and the body count,
// shifted, with a low bit that says whether a byte with the other counts
// follows, both LEB128 varints (almost always a byte each); that byte (title in
// bits 0-2, tags 3-4, preview 5-7); and, when the body count is not 0, where the
// term first occurs in the body as two bytes (little-endian). That place is the
// byte offset shifted right by the article's scale, so that the bodies of any
// length fit; a fixed width keeps the reading loop free of guesses.
void AppendPosting(std::vector<std::uint8_t>& out, std::uint32_t previous, std::uint32_t doc,
                   const std::array<std::uint32_t, kFields>& count, std::uint16_t firstOffset);

// Appends the posting whose bytes are [start, end) (after its article number)
// as the posting of `doc`, numbered against `previous`: compaction moves
// postings without decoding them.
void AppendPostingBytes(std::vector<std::uint8_t>& out, std::uint32_t previous, std::uint32_t doc,
                        const std::uint8_t* start, const std::uint8_t* end);

// Reads the counts and the first place of the posting at `at` (after its
// article number) and moves `at` past it; firstOffset is left as it was when
// the body count is 0.
inline void ReadPosting(const std::uint8_t*& at, Posting& posting) {
  const std::uint32_t head = detail::ReadVarint(at);
  posting.count[kText] = head >> 1;
  if ((head & 1) != 0) {
    const std::uint8_t small = *at++;
    posting.count[kTitle] = small & 7;
    posting.count[kTags] = (small >> 3) & 3;
    posting.count[kPreview] = small >> 5;
  } else {
    posting.count[kTitle] = posting.count[kTags] = posting.count[kPreview] = 0;
  }
  if (posting.count[kText] != 0) {
    posting.firstOffset = static_cast<std::uint16_t>(at[0] | (at[1] << 8));
    at += 2;
  }
}

// The counts packed in a posting's byte of other counts.
inline std::uint32_t TitleCount(std::uint8_t others) { return others & 7; }
inline std::uint32_t TagsCount(std::uint8_t others) { return (others >> 3) & 3; }
inline std::uint32_t PreviewCount(std::uint8_t others) { return others >> 5; }

// The fast way through postings, for scoring: calls visit(doc, start,
// bodyCount, others) for each posting in `bytes`, where start is where the
// posting's bytes begin after its article number (for PostingAt) and others
// the byte of other counts (0 when there is none). The numbers continue from
// `doc`; returns the last one.
template <class Visit>
inline std::uint32_t ScanPostings(std::span<const std::uint8_t> bytes, std::uint32_t doc,
                                  Visit&& visit) {
  const std::uint8_t* at = bytes.data();
  const std::uint8_t* const end = at + bytes.size();
  while (at < end) {
    doc += detail::ReadVarint(at);
    const std::uint8_t* const start = at;
    const std::uint32_t head = detail::ReadVarint(at);
    const std::uint32_t body = head >> 1;
    std::uint8_t others = 0;
    if ((head & 1) != 0) others = *at++;
    at += body != 0 ? 2 : 0;
    visit(doc, start, body, others);
  }
  return doc;
}

// The posting whose bytes begin at `start` (see ScanPostings); its article
// number is not known there and is left 0.
inline Posting PostingAt(const std::uint8_t* start) {
  Posting posting;
  ReadPosting(start, posting);
  return posting;
}

// Reads a term's postings in order from one or two byte ranges (its settled
// postings and those added since), the second continuing the first's numbers.
class PostingCursor {
 public:
  PostingCursor(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second)
      : at_(first.data()), end_(first.data() + first.size()), second_(second) {}

  // The next posting, or false at the end.
  bool Next(Posting& posting) {
    if (at_ == end_) {
      if (second_.empty()) return false;
      at_ = second_.data();
      end_ = second_.data() + second_.size();
      second_ = {};
    }
    doc_ += detail::ReadVarint(at_);
    start_ = at_;
    posting.doc = doc_;
    ReadPosting(at_, posting);
    return true;
  }
  // The bytes of the posting that Next returned last, after its article number.
  const std::uint8_t* PostingStart() const noexcept { return start_; }
  const std::uint8_t* PostingEnd() const noexcept { return at_; }

 private:
  const std::uint8_t* at_;
  const std::uint8_t* end_;
  std::span<const std::uint8_t> second_;
  const std::uint8_t* start_ = nullptr;
  std::uint32_t doc_ = 0;
};

}  // namespace search
