// Writing postings.
#include "internal/search/postings.hpp"

#include <algorithm>

namespace search {
namespace {

// Title and preview counts take three bits each, the tag count two.
constexpr std::uint32_t kMaxSmall = 7;
// Larger counts are capped, so a term found in five tags is stored as 3.
constexpr std::uint32_t kMaxTags = 3;

}  // namespace

void AppendPosting(std::vector<std::uint8_t>& out, std::uint32_t previous, std::uint32_t doc,
                   const std::array<std::uint32_t, kFields>& count, std::uint16_t firstOffset) {
  // Readers add this difference to a running number, so `previous` must be the article of the
  // posting just before this one in the list.
  detail::AppendVarint(out, doc - previous);
  const bool others = count[kTitle] != 0 || count[kTags] != 0 || count[kPreview] != 0;
  detail::AppendVarint(out, (count[kText] << 1) | (others ? 1u : 0u));
  if (others) {
    // Capping keeps a count out of its neighbour's bits: title 9, tags 5 and preview 2 become 7 |
    // 24 | 64 = 95.
    out.push_back(static_cast<std::uint8_t>(std::min(count[kTitle], kMaxSmall) |
                                            (std::min(count[kTags], kMaxTags) << 3) |
                                            (std::min(count[kPreview], kMaxSmall) << 5)));
  }
  if (count[kText] != 0) {
    out.push_back(static_cast<std::uint8_t>(firstOffset & 0xFF));
    out.push_back(static_cast<std::uint8_t>(firstOffset >> 8));
  }
}

void AppendPostingBytes(std::vector<std::uint8_t>& out, std::uint32_t previous, std::uint32_t doc,
                        const std::uint8_t* start, const std::uint8_t* end) {
  // Only the article number is relative, so the rest is copied unchanged. The range must not lie
  // in `out`, which may reallocate here.
  detail::AppendVarint(out, doc - previous);
  out.insert(out.end(), start, end);
}

}  // namespace search
