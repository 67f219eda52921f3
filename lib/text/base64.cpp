/*
 * Converts bytes to padded Base64 and back through a 24-bit number per group: three bytes leave as
 * four 6-bit characters, and four characters return as one to three bytes. The decoder looks
 * characters up in a table inverted from the alphabet at compile time. Base64Decode drops line
 * breaks first if asked; either way DecodeClean does the decoding and gives nothing at the first
 * malformed group.
 */
#include "lib/text/base64.hpp"

#include <array>
#include <cstdint>

namespace text {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Bytes outside the alphabet keep -1, "=" among them, so the decoder must test for padding before
// the lookup.
constexpr std::array<int, 256> MakeReverse() {
  std::array<int, 256> table{};
  table.fill(-1);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  }
  return table;
}

constexpr std::array<int, 256> kReverse = MakeReverse();

// Empty input gives an empty string. "Zg==" has the values 25 and 32, then two pads: n = 25 << 18
// | 32 << 12 = 0x660000, and with pad 2 only the top byte, 'f', is written.
std::optional<std::string> DecodeClean(std::string_view encoded) {
  if (encoded.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(encoded.size() / 4 * 3);
  for (std::size_t i = 0; i < encoded.size(); i += 4) {
    const bool last = i + 4 == encoded.size();
    int pad = 0;
    std::uint32_t n = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = encoded[i + j];
      // Padding only closes the last group, and only in its last two places.
      if (c == '=' && last && j >= 2) {
        ++pad;
        // Shifts in six zero bits, so the bytes of a short group stand at the same places as in a
        // full one.
        n <<= 6;
        continue;
      }
      const int v = kReverse[static_cast<unsigned char>(c)];
      // Refuses "=" in a wrong place as well as a character after padding, as in "Zg=a".
      if (v < 0 || pad > 0) return std::nullopt;
      n = n << 6 | static_cast<std::uint32_t>(v);
    }
    out += static_cast<char>(n >> 16 & 0xFF);
    if (pad < 2) out += static_cast<char>(n >> 8 & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  // The exact length, with a partial group rounded up: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Without the casts a byte from 0x80 up could be sign-extended where char is signed and spoil
    // the bits above it.
    const std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16 |
                            static_cast<unsigned char>(bytes[i + 1]) << 8 |
                            static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += kAlphabet[n >> 6 & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  // One or two bytes remain, and the missing ones count as zero: "fo" becomes "Zm8=".
  std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
  if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
  out += kAlphabet[n >> 18 & 63];
  out += kAlphabet[n >> 12 & 63];
  out += rest == 2 ? kAlphabet[n >> 6 & 63] : '=';
  out += '=';
  return out;
}

std::optional<std::string> Base64Decode(std::string_view encoded, LineBreaks breaks) {
  if (breaks == LineBreaks::kRejected) return DecodeClean(encoded);
  std::string clean;
  clean.reserve(encoded.size());
  // Breaks must go before decoding, since they would upset the length check and the groups of
  // four.
  for (char c : encoded) {
    if (c != '\r' && c != '\n') clean += c;
  }
  return DecodeClean(clean);
}

}  // namespace text
