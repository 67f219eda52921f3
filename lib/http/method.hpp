// The nine HTTP methods the server knows, in their fixed order.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string_view>

namespace http {

enum class Method : std::uint8_t { Get, Head, Post, Put, Delete, Connect, Options, Trace, Patch };

inline constexpr std::array<std::string_view, 9> kMethodNames = {
    "GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH"};

// Case-sensitive: "get" is not a method.
std::optional<Method> ParseMethod(std::string_view text) noexcept;
inline std::string_view MethodName(Method m) noexcept { return kMethodNames[static_cast<int>(m)]; }

// A set of methods, for registering one entry under several of them.
class MethodSet {
 public:
  constexpr MethodSet() = default;
  constexpr MethodSet(std::initializer_list<Method> methods) {
    for (Method m : methods) bits_ |= 1u << static_cast<int>(m);
  }
  static constexpr MethodSet All() {
    MethodSet s;
    s.bits_ = 0x1FF;
    return s;
  }
  constexpr bool Has(Method m) const noexcept { return bits_ & (1u << static_cast<int>(m)); }

 private:
  std::uint16_t bits_ = 0;
};

inline constexpr MethodSet kGetHead = {Method::Get, Method::Head};

}  // namespace http
