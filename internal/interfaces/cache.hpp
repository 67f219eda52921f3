// The in-process page cache of finished view data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/view/value.hpp"

namespace interfaces {

// Safe for concurrent use. Values are shared, never copied, never changed.
class ICache {
 public:
  virtual ~ICache() = default;
  virtual void FlushAll() = 0;
  // The stored value, or nothing when the key is absent.
  virtual std::optional<view::ViewData> Get(std::string_view key) const = 0;
  virtual void Set(std::string key, view::ViewData value) = 0;

  // The number of flushes so far. A page built from reads made after taking
  // the generation is stored with Set(key, value, generation), which drops it
  // when a flush came in between, so no page older than a flush is kept.
  virtual std::uint64_t Generation() const = 0;
  virtual void Set(std::string key, view::ViewData value, std::uint64_t generation) = 0;
};

}  // namespace interfaces
