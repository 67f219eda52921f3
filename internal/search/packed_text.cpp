// Calls into zstd, with one compression and one decompression context per thread.
#include "internal/search/packed_text.hpp"

#include <zstd.h>

#include <cstring>

namespace search {
namespace {

// Level 3 (zstd's default) packs Russian prose to about a third and unpacks an
// article's body in microseconds; higher levels gain little for much slower builds.
constexpr int kLevel = 3;

struct CompressionContext {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ~CompressionContext() { ZSTD_freeCCtx(context); }
};
struct DecompressionContext {
  ZSTD_DCtx* context = ZSTD_createDCtx();
  ~DecompressionContext() { ZSTD_freeDCtx(context); }
};

}  // namespace

PackedText PackedText::Pack(std::string_view text) {
  PackedText packed;
  packed.textSize_ = text.size();
  if (text.empty()) return packed;
  thread_local CompressionContext cctx;
  thread_local std::string buffer;
  buffer.resize(ZSTD_compressBound(text.size()));
  std::size_t size = cctx.context == nullptr
                         ? ZSTD_compress(buffer.data(), buffer.size(), text.data(), text.size(), kLevel)
                         : ZSTD_compressCCtx(cctx.context, buffer.data(), buffer.size(), text.data(),
                                             text.size(), kLevel);
  if (ZSTD_isError(size)) {
    // zstd fails only for lack of memory: the text is kept as it is.
    packed.raw_ = true;
    packed.bytes_ = std::make_unique<char[]>(text.size());
    std::memcpy(packed.bytes_.get(), text.data(), text.size());
    packed.packedSize_ = text.size();
    return packed;
  }
  packed.bytes_ = std::make_unique<char[]>(size);
  std::memcpy(packed.bytes_.get(), buffer.data(), size);
  packed.packedSize_ = size;
  return packed;
}

bool PackedText::UnpackInto(std::string& out) const {
  if (textSize_ == 0) return true;
  const std::size_t start = out.size();
  out.resize(start + textSize_);
  if (raw_) {
    std::memcpy(out.data() + start, bytes_.get(), textSize_);
    return true;
  }
  thread_local DecompressionContext dctx;
  const std::size_t size =
      dctx.context == nullptr
          ? ZSTD_decompress(out.data() + start, textSize_, bytes_.get(), packedSize_)
          : ZSTD_decompressDCtx(dctx.context, out.data() + start, textSize_, bytes_.get(),
                                packedSize_);
  if (ZSTD_isError(size) || size != textSize_) {
    out.resize(start);
    return false;
  }
  return true;
}

}  // namespace search
