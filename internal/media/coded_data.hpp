// Where a picture file keeps its compressed pixels, apart from its headers, metadata and
// whatever follows its end.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "internal/media/media.hpp"

namespace media {

// A run of bytes: [begin, end).
struct ByteRange {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The runs of `bytes`, a file of `format`, that hold compressed pixels, ascending and
// apart: a JPEG's entropy-coded scans, a PNG's IDAT and fdAT data, a GIF's image data,
// a WebP's VP8, VP8L, ALPH and ANMF chunks, an AVIF's mdat box. Compressed pixels look
// like noise, in which any short text turns up now and then (about once in 20 MB for
// "<svg" in any letter case); the rest of the file is where text that means something
// is written. The walk follows the file's own lengths and stops where they no longer
// make sense: what it has not walked is not in any run.
std::vector<ByteRange> CodedData(std::string_view bytes, Format format);

}  // namespace media
