/*
 * Turns a coded response body back into plain bytes by handing it to zlib, Brotli or zstd
 * according to the coding name. Each decoder writes in one call into a buffer allocated up front
 * at kLimit bytes, which is then cut to the length the library reports. A damaged body, one that
 * decodes to more than the buffer holds and an unlisted coding all end as std::nullopt.
 */
#include "tests/support/content_coding.hpp"

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>

namespace testsupport {
namespace {

constexpr std::size_t kLimit = 16 * 1024 * 1024;

std::optional<std::string> Gunzip(std::string_view body) {
  z_stream s{};
  // 15 is the largest window, 32 KB; adding 16 makes zlib require a gzip header and trailer.
  if (inflateInit2(&s, 15 + 16) != Z_OK) return std::nullopt;
  std::string out(kLimit, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  s.avail_in = static_cast<uInt>(body.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  const int result = inflate(&s, Z_FINISH);
  out.resize(s.total_out);
  // Bytes left after the end of the stream count as failure, so a second gzip member is refused.
  const bool whole = result == Z_STREAM_END && s.avail_in == 0;
  inflateEnd(&s);
  if (!whole) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> Decode(std::string_view coding, std::string_view body) {
  if (coding.empty() || coding == "identity") return std::string(body);
  if (coding == "gzip") return Gunzip(body);
  std::string out(kLimit, '\0');
  if (coding == "br") {
    std::size_t size = out.size();
    if (BrotliDecoderDecompress(body.size(), reinterpret_cast<const std::uint8_t*>(body.data()),
                                &size, reinterpret_cast<std::uint8_t*>(out.data())) !=
        BROTLI_DECODER_RESULT_SUCCESS) {
      return std::nullopt;
    }
    out.resize(size);
    return out;
  }
  if (coding == "zstd") {
    const std::size_t size = ZSTD_decompress(out.data(), out.size(), body.data(), body.size());
    if (ZSTD_isError(size)) return std::nullopt;
    out.resize(size);
    return out;
  }
  return std::nullopt;
}

}  // namespace testsupport
