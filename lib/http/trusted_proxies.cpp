/*
 * Turns addresses into 128-bit keys and matches them against network and mask pairs to decide
 * which address counts as the client's. ParseAddress maps IPv4 into IPv6, so one masked comparison
 * serves both families. Parse stores each network already masked, which Contains relies on, and
 * ClientAddress asks Contains about the peer first and then about each forwarded address it
 * reaches.
 */
#include "lib/http/trusted_proxies.hpp"

#include <arpa/inet.h>

#include <array>
#include <charconv>
#include <string>

#include "lib/text/ascii.hpp"

namespace http {
namespace {

using detail::AddressKey;

// The mask of the first `bits` of 128.
AddressKey MaskOf(unsigned bits) noexcept {
  AddressKey mask;
  // The end cases are split off because shifting a 64-bit value by 64 is undefined. For 104 bits,
  // high is all ones and low is ~0 << 24.
  mask.high = bits == 0 ? 0 : bits >= 64 ? ~0ULL : ~0ULL << (64 - bits);
  mask.low = bits <= 64 ? 0 : bits >= 128 ? ~0ULL : ~0ULL << (128 - bits);
  return mask;
}

std::string_view Unbracketed(std::string_view text) noexcept {
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
    return text.substr(1, text.size() - 2);
  }
  return text;
}

AddressKey And(const AddressKey& a, const AddressKey& b) noexcept {
  return {a.high & b.high, a.low & b.low};
}

}  // namespace

std::optional<AddressKey> ParseAddress(std::string_view text) noexcept {
  text = Unbracketed(text);
  char buffer[INET6_ADDRSTRLEN];
  // inet_pton wants a terminated string, so the text must leave room for the NUL.
  if (text.empty() || text.size() >= sizeof buffer) return std::nullopt;
  text.copy(buffer, text.size());
  buffer[text.size()] = '\0';
  std::array<unsigned char, 16> bytes{};
  if (::inet_pton(AF_INET, buffer, bytes.data() + 12) == 1) {
    // IPv4 in its IPv6-mapped form, as the server keys its peers.
    bytes[10] = bytes[11] = 0xff;
    return AddressKey::FromBytes(bytes);
  }
  if (::inet_pton(AF_INET6, buffer, bytes.data()) == 1) return AddressKey::FromBytes(bytes);
  return std::nullopt;
}

error::Result<TrustedProxies> TrustedProxies::Parse(std::string_view list) {
  TrustedProxies proxies;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view entry = text::TrimBlanks(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (entry.empty()) continue;
    const std::size_t slash = entry.find('/');
    const std::string_view address = entry.substr(0, slash);
    const std::optional<AddressKey> key = ParseAddress(address);
    // Taken from the text, because the key of an IPv4 address is an IPv6-mapped one and no longer
    // shows how it was written.
    const bool v4 = address.find(':') == std::string_view::npos;
    unsigned bits = 128;
    bool valid = key.has_value();
    if (valid && slash != std::string_view::npos) {
      const std::string_view length = entry.substr(slash + 1);
      const auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), bits);
      // from_chars stops at the first character that is no digit, so the end is compared too: "8x"
      // parses as 8 but leaves the x.
      valid = !length.empty() && ec == std::errc() && end == length.data() + length.size() &&
              bits <= (v4 ? 32u : 128u);
      // The IPv4 part starts after 96 bits of mapped prefix: /8 becomes 104, and /0 becomes 96,
      // which covers all IPv4 addresses but no other IPv6 ones.
      if (v4) bits += 96;
    }
    if (!valid) {
      return error::Fail("want addresses or CIDR blocks such as 10.0.0.0/8, got \"" +
                         std::string(entry) + "\"");
    }
    const AddressKey mask = MaskOf(bits);
    proxies.blocks_.push_back({And(*key, mask), mask});
  }
  return proxies;
}

bool TrustedProxies::Contains(const AddressKey& address) const noexcept {
  for (const Block& block : blocks_) {
    if (And(address, block.mask) == block.network) return true;
  }
  return false;
}

std::string_view TrustedProxies::ClientAddress(const AddressKey& peer, std::string_view peerText,
                                               std::span<const HeaderView> headers) const {
  if (blocks_.empty() || !Contains(peer)) return peerText;
  std::string_view nearest = peerText;
  // Proxies append to the header, so the newest entry is the last one of the last line; both loops
  // therefore run backwards.
  for (auto line = headers.rbegin(); line != headers.rend(); ++line) {
    if (!EqualsIgnoreCase(line->name, "X-Forwarded-For")) continue;
    std::string_view rest = line->value;
    while (!rest.empty()) {
      const std::size_t comma = rest.rfind(',');
      const std::string_view entry =
          text::TrimBlanks(comma == std::string_view::npos ? rest : rest.substr(comma + 1));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(0, comma);
      if (entry.empty()) continue;
      const std::optional<AddressKey> key = ParseAddress(entry);
      if (!key) return nearest;
      // Set before the test, so an untrusted address is itself the result, while a trusted one is
      // the fallback for the next round.
      nearest = Unbracketed(entry);
      if (!Contains(*key)) return nearest;
    }
  }
  return nearest;
}

}  // namespace http
