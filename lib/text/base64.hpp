// Standard Base64 (RFC 4648 alphabet, padding required).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text {

std::string Base64Encode(std::string_view bytes);

enum class LineBreaks { kRejected, kIgnored };

// The decoded bytes, or nothing when `encoded` is not valid padded Base64. With
// LineBreaks::kIgnored every CR and LF is skipped first (folded header values).
std::optional<std::string> Base64Decode(std::string_view encoded,
                                        LineBreaks breaks = LineBreaks::kRejected);

}  // namespace text
