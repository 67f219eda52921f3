#include "internal/media/coded_data.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace media {
namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

unsigned Byte(std::string_view bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes[at]);
}

std::uint64_t Big(std::string_view bytes, std::size_t at, int count) {
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i) value = value << 8 | Byte(bytes, at + i);
  return value;
}

std::uint64_t Little32(std::string_view bytes, std::size_t at) {
  std::uint64_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | Byte(bytes, at + i);
  return value;
}

// A run that the file's end cuts short runs to the end: a truncated picture is
// refused for what it is, not for noise in its last bytes.
void AddRun(std::vector<ByteRange>& runs, std::size_t begin, std::uint64_t length,
            std::size_t end) {
  runs.push_back({begin, length > end - begin ? end : begin + static_cast<std::size_t>(length)});
}

// Segments from SOI on: each marker's length is its own; after SOS the
// entropy-coded scan runs to the next marker that is neither a stuffed 0xFF
// (FF 00) nor a restart (FF D0 to D7). EOI ends the walk.
std::vector<ByteRange> Jpeg(std::string_view bytes) {
  std::vector<ByteRange> runs;
  std::size_t at = 2;
  while (at < bytes.size() && Byte(bytes, at) == 0xFF) {
    while (at < bytes.size() && Byte(bytes, at) == 0xFF) ++at;  // fill bytes
    if (at >= bytes.size()) break;
    const unsigned marker = Byte(bytes, at++);
    if (marker == 0xD9 || marker == 0x00) break;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (at + 2 > bytes.size()) break;
    const std::size_t length = Big(bytes, at, 2);
    if (length < 2 || length > bytes.size() - at) break;
    at += length;
    if (marker != 0xDA) continue;
    const std::size_t scan = at;
    for (at = bytes.find('\xFF', at); at != std::string_view::npos; at = bytes.find('\xFF', at)) {
      if (at + 1 >= bytes.size()) {
        at = std::string_view::npos;
        break;
      }
      const unsigned next = Byte(bytes, at + 1);
      if (next != 0x00 && (next < 0xD0 || next > 0xD7)) break;
      at += 2;
    }
    if (at == std::string_view::npos) at = bytes.size();
    runs.push_back({scan, at});
  }
  return runs;
}

// Chunks after the signature: length, type, data, CRC; IEND ends the walk.
std::vector<ByteRange> Png(std::string_view bytes) {
  std::vector<ByteRange> runs;
  for (std::size_t at = 8; at + 12 <= bytes.size();) {
    const std::uint64_t length = Big(bytes, at, 4);
    const std::string_view type = bytes.substr(at + 4, 4);
    const std::size_t data = at + 8;
    if (type == "IDAT" || type == "fdAT") AddRun(runs, data, length, bytes.size());
    if (type == "IEND" || length > bytes.size() - data - 4) break;
    at = data + length + 4;
  }
  return runs;
}

// Past a GIF's data sub-blocks (each a size byte and that many bytes, ended by
// a size of 0); kNone when the file ends first.
std::size_t SkipSubBlocks(std::string_view bytes, std::size_t at) {
  while (at < bytes.size()) {
    const std::size_t size = Byte(bytes, at);
    at += 1 + size;
    if (size == 0) return at;
  }
  return kNone;
}

// The colour table a GIF's flags byte announces, in bytes.
std::size_t ColourTable(unsigned flags) {
  return (flags & 0x80) != 0 ? std::size_t{3} << ((flags & 7) + 1) : 0;
}

// The screen descriptor and its colour table, then extensions (0x21) and images
// (0x2C) up to the trailer (0x3B); an image's LZW data is its sub-blocks.
std::vector<ByteRange> Gif(std::string_view bytes) {
  std::vector<ByteRange> runs;
  if (bytes.size() < 13) return runs;
  std::size_t at = 13 + ColourTable(Byte(bytes, 10));
  while (at < bytes.size()) {
    const unsigned block = Byte(bytes, at);
    if (block == 0x21) {
      at = SkipSubBlocks(bytes, at + 2);
    } else if (block == 0x2C && at + 11 <= bytes.size()) {
      const std::size_t data = at + 10 + ColourTable(Byte(bytes, at + 9)) + 1;
      if (data > bytes.size()) break;
      at = SkipSubBlocks(bytes, data);
      runs.push_back({data, at == kNone ? bytes.size() : at});
    } else {
      break;
    }
    if (at == kNone) break;
  }
  return runs;
}

// The chunks inside the RIFF container, whose own size bounds the walk: bytes
// appended after it are not chunks of the picture.
std::vector<ByteRange> Webp(std::string_view bytes) {
  std::vector<ByteRange> runs;
  if (bytes.size() < 12) return runs;
  const std::size_t end =
      static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), 8 + Little32(bytes, 4)));
  for (std::size_t at = 12; at + 8 <= end;) {
    const std::string_view type = bytes.substr(at, 4);
    const std::uint64_t length = Little32(bytes, at + 4);
    const std::size_t data = at + 8;
    if (type == "VP8 " || type == "VP8L" || type == "ALPH" || type == "ANMF") {
      AddRun(runs, data, length, end);
    }
    if (length > end - data) break;
    at = data + length + (length & 1);
  }
  return runs;
}

// The top-level boxes of an ISO media file: size (32 bits, or 1 and 64 bits
// after the type, or 0 for "to the end"), type, contents.
std::vector<ByteRange> Avif(std::string_view bytes) {
  std::vector<ByteRange> runs;
  for (std::size_t at = 0; at + 8 <= bytes.size();) {
    std::uint64_t size = Big(bytes, at, 4);
    std::size_t header = 8;
    if (size == 1) {
      if (at + 16 > bytes.size()) break;
      size = Big(bytes, at + 8, 8);
      header = 16;
    } else if (size == 0) {
      size = bytes.size() - at;
    }
    if (size < header) break;
    if (bytes.substr(at + 4, 4) == "mdat") AddRun(runs, at + header, size - header, bytes.size());
    if (size > bytes.size() - at) break;
    at += static_cast<std::size_t>(size);
  }
  return runs;
}

}  // namespace

std::vector<ByteRange> CodedData(std::string_view bytes, Format format) {
  switch (format) {
    case Format::Jpeg: return Jpeg(bytes);
    case Format::Png: return Png(bytes);
    case Format::Gif: return Gif(bytes);
    case Format::Webp: return Webp(bytes);
    case Format::Avif: return Avif(bytes);
  }
  return {};
}

}  // namespace media
