// How many connections each client address holds, for the cap per address.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace http::detail {

// A client address as 16 bytes (IPv4 in its IPv6-mapped form), in two halves.
struct AddressKey {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  bool operator==(const AddressKey&) const = default;

  // The key of the 16 bytes of an address in network order.
  static AddressKey FromBytes(const std::array<unsigned char, 16>& bytes) noexcept {
    AddressKey key;
    for (int i = 0; i < 8; ++i) key.high = key.high << 8 | bytes[i];
    for (int i = 8; i < 16; ++i) key.low = key.low << 8 | bytes[i];
    return key;
  }
};

// Counts the connections per address in an open-addressing table that grows
// with the number of distinct addresses (so with the connections, which are
// capped) and never with requests. Touched when a connection is accepted and
// when it ends, under one mutex; thread-safe.
class AddressCounts {
 public:
  // Counts one more connection from `address` unless it holds `limit` already
  // (then false, and nothing is counted). `limit` 0 means no limit.
  bool TryAdd(const AddressKey& address, std::size_t limit);
  // Counts one connection of `address` less (one that TryAdd counted).
  void Remove(const AddressKey& address);
  std::size_t Count(const AddressKey& address) const;
  // Addresses that hold a connection now.
  std::size_t Addresses() const;

 private:
  struct Slot {
    AddressKey key;
    std::uint32_t count = 0;  // 0: the slot is free
  };
  std::size_t Find(const AddressKey& address) const noexcept;
  void Grow();

  mutable std::mutex mutex_;
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

}  // namespace http::detail
