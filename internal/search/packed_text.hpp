// Texts kept compressed in memory (zstd), for the snippets the index cuts from article bodies.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace search {

// One text compressed on its own. Packing and unpacking are safe from any
// thread: each thread reuses zstd contexts of its own.
class PackedText {
 public:
  PackedText() = default;
  static PackedText Pack(std::string_view text);

  // The text as it was packed; appended to `out`. False (and `out` as it was)
  // only when the bytes are damaged or memory runs out.
  bool UnpackInto(std::string& out) const;
  std::size_t PackedBytes() const noexcept { return packedSize_; }
  std::size_t TextBytes() const noexcept { return textSize_; }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t packedSize_ = 0;
  std::size_t textSize_ = 0;
  bool raw_ = false;  // stored as it is (zstd had no memory to pack it)
};

}  // namespace search
