// A value bound to one "?" placeholder of a statement.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace sql {

// A text that may be absent: any record with a text member String and a flag Valid.
template <class T>
concept NullableText = requires(T t) {
  { t.String } -> std::convertible_to<std::string_view>;
  { t.Valid } -> std::convertible_to<bool>;
};

// One bound value: NULL, a 64-bit integer, a flag (sent as 1 or 0) or a text.
// Texts are viewed, not copied: the text must outlive the statement call, which
// holds for arguments written in the call itself.
class Arg {
 public:
  using Value = std::variant<std::monostate, std::int64_t, bool, std::string_view>;

  Arg(std::nullptr_t) {}
  template <std::signed_integral T>
  requires(!std::same_as<T, bool>) Arg(T number) : value_(static_cast<std::int64_t>(number)) {}
  Arg(bool flag) : value_(flag) {}
  Arg(std::string_view text) : value_(text) {}
  Arg(const std::string& text) : value_(std::string_view(text)) {}
  Arg(const char* text) : value_(std::string_view(text)) {}
  template <NullableText T>
  Arg(const T& nullable) {
    if (nullable.Valid) value_ = std::string_view(nullable.String);
  }

  const Value& Get() const noexcept { return value_; }
  bool operator==(const Arg&) const = default;

 private:
  Value value_;
};

}  // namespace sql
