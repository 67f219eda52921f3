// The proxies whose X-Forwarded-For the server believes, and the client address it gives.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "lib/error/error.hpp"
#include "lib/http/detail/address_counts.hpp"
#include "lib/http/detail/request_state.hpp"

namespace http {

// An IPv4 or IPv6 address as text ("192.0.2.7", "2001:db8::1", also in
// brackets) as a key; nothing for anything else (ports, names, blanks).
std::optional<detail::AddressKey> ParseAddress(std::string_view text) noexcept;

// A list of addresses and CIDR blocks. Immutable once parsed; any thread may
// ask it.
class TrustedProxies {
 public:
  // Comma-separated addresses or blocks ("127.0.0.1, 10.0.0.0/8, fd00::/8");
  // blanks around entries and empty entries are ignored. An entry that is
  // not an address, or a prefix length out of range, fails with a message
  // that quotes it.
  static error::Result<TrustedProxies> Parse(std::string_view list);

  bool Empty() const noexcept { return blocks_.empty(); }
  bool Contains(const detail::AddressKey& address) const noexcept;

  // The client address of a request that came from `peer`: `peerText` unless
  // `peer` is trusted; then the nearest address of X-Forwarded-For that is
  // not trusted, reading its lines among `headers` (in the order received)
  // from the last entry back. When every entry is trusted, the first; when an
  // entry is not an address, the last trusted one before it (the nearest
  // address a trusted proxy vouches for). The result views `peerText` or the
  // header text (without the brackets of an IPv6 address).
  std::string_view ClientAddress(const detail::AddressKey& peer, std::string_view peerText,
                                 std::span<const HeaderView> headers) const;

 private:
  struct Block {
    detail::AddressKey network;
    detail::AddressKey mask;
  };
  std::vector<Block> blocks_;
};

}  // namespace http
