// zlib, libbrotli and libzstd, each called once per body; every return value checked here.
#include "lib/http/representation/coding.hpp"

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <memory>

namespace http::representation {
namespace {

// Levels: a page is compressed when it is built, while its readers wait for
// it, so the three together must cost well under a millisecond for a 25 KB
// page; past these levels the time grows much faster than the bytes shrink.
constexpr int kGzipLevel = 6;
constexpr int kBrotliQuality = 5;
constexpr int kBrotliWindow = 22;
constexpr int kZstdLevel = 6;

// Each thread keeps its compressor states: making them anew per page costs
// megabytes of allocation and page faults per build, and 64 blocking threads
// doing that at once wait on the kernel's memory map lock (measured: cold
// pages at a few hundred per second).
struct GzipState {
  z_stream stream{};
  bool ready = false;
  GzipState() {
    // 15 window bits plus 16: a gzip wrapper instead of zlib's own.
    ready = deflateInit2(&stream, kGzipLevel, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~GzipState() {
    if (ready) deflateEnd(&stream);
  }
};

error::Result<std::string> Gzip(std::string_view input) {
  thread_local GzipState state;
  if (!state.ready || deflateReset(&state.stream) != Z_OK) {
    return error::Fail("gzip: cannot start the compressor");
  }
  z_stream& stream = state.stream;
  std::string out(deflateBound(&stream, static_cast<uLong>(input.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) return error::Fail("gzip: compression failed");
  out.resize(stream.total_out);
  return out;
}

error::Result<std::string> Brotli(std::string_view input) {
  std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
  if (size == 0) return error::Fail("br: input too large");
  std::string out(size, '\0');
  // A window no larger than the input: the encoder's tables scale with it.
  int window = BROTLI_MIN_WINDOW_BITS;
  while (window < kBrotliWindow && (std::size_t{1} << window) < input.size() + 16) ++window;
  if (!BrotliEncoderCompress(kBrotliQuality, window, BROTLI_MODE_TEXT, input.size(),
                             reinterpret_cast<const std::uint8_t*>(input.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return error::Fail("br: compression failed");
  }
  out.resize(size);
  return out;
}

error::Result<std::string> Zstd(std::string_view input) {
  thread_local std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(),
                                                                            ZSTD_freeCCtx);
  if (!context) return error::Fail("zstd: cannot start the compressor");
  std::string out(ZSTD_compressBound(input.size()), '\0');
  const std::size_t size = ZSTD_compressCCtx(context.get(), out.data(), out.size(), input.data(),
                                             input.size(), kZstdLevel);
  if (ZSTD_isError(size)) return error::Fail(std::string("zstd: ") + ZSTD_getErrorName(size));
  out.resize(size);
  return out;
}

}  // namespace

std::string_view CodingName(Coding coding) noexcept {
  switch (coding) {
    case Coding::Identity: return "identity";
    case Coding::Gzip: return "gzip";
    case Coding::Brotli: return "br";
    case Coding::Zstd: return "zstd";
  }
  return "identity";
}

error::Result<std::string> Compress(Coding coding, std::string_view input) {
  switch (coding) {
    case Coding::Identity: return std::string(input);
    case Coding::Gzip: return Gzip(input);
    case Coding::Brotli: return Brotli(input);
    case Coding::Zstd: return Zstd(input);
  }
  return error::Fail("unknown coding");
}

}  // namespace http::representation
