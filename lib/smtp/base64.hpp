// Standard Base64 (RFC 4648, with padding) for the SMTP AUTH exchange.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace smtp {

std::string Base64Encode(std::string_view bytes);
// The decoded bytes, or nothing when `text` is not valid padded Base64.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace smtp
