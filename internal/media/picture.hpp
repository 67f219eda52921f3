// Decoding an uploaded picture and encoding the files that are stored for it, with libvips.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/media/media.hpp"
#include "lib/error/error.hpp"

namespace media {

// What a picture may be, judged from its header.
inline constexpr std::int64_t kMaxPixels = 50'000'000;
inline constexpr int kMaxSide = 16384;

// A picture's size as readers see it, upright (after its EXIF orientation).
struct PictureSize {
  int width = 0;
  int height = 0;
};

struct EncodedFile {
  StoredFile file;
  std::string bytes;
};

struct Picture {
  PictureSize size;                // of the uploaded picture, upright
  std::vector<EncodedFile> files;  // StoredFiles(hash, format, size.width), in that order
};

// Reads the header of `bytes`, which SniffFormat found to be `format`, with that
// format's own loader and no pixel decoded. Fails with 422 and a Russian message
// when the picture is over kMaxPixels or kMaxSide, or when the header cannot be read.
error::Result<PictureSize> ReadSize(std::string_view bytes, Format format);

// ReadSize, then every stored file: decoded once (a JPEG at a fraction of its size
// when that still covers the widest variant), scaled to the widest variant, turned
// upright, converted to sRGB, stripped of every metadata field, and encoded at each
// width in `format` and WebP. A picture that fails to decode (truncated, corrupt)
// fails with 422; an encoder's failure is an internal error. Blocks for as long as the
// work takes (about a second for 12 megapixels); call it on a media worker
// (processor.hpp). Needs vips::Start.
error::Result<Picture> Process(std::string_view bytes, Format format, std::string_view hash);

// Whether this libvips reads AVIF (its HEIF loader with an AV1 decoder), found once by
// encoding and decoding a tiny picture. Needs vips::Start.
bool ReadsAvif();

}  // namespace media
