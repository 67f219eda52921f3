/*
 * Turns a picture's format, hash and width into the names of its stored files, and reads such
 * names back. One table, kFormats, ties each format to its media type and extension, and lookups
 * in both directions go through it. StoredFiles takes its widths from VariantWidths and its main
 * name from MainName; ParseMainAddress undoes Address over MainName. All of it is plain
 * computation: no file is touched here.
 */
#include "internal/media/media.hpp"

#include <algorithm>
#include <cmath>

#include "lib/crypto/digest.hpp"

namespace media {
namespace {

struct FormatNames {
  Format format;
  std::string_view type;
  std::string_view extension;
};

// The rows stand in the order of the Format enumerators, because NamesOf uses the enumerator as an
// index; a new format needs its row at the same position.
constexpr std::array<FormatNames, 5> kFormats = {{
    {Format::Jpeg, "image/jpeg", "jpg"},
    {Format::Png, "image/png", "png"},
    {Format::Gif, "image/gif", "gif"},
    {Format::Webp, "image/webp", "webp"},
    {Format::Avif, "image/avif", "avif"},
}};

const FormatNames& NamesOf(Format format) noexcept {
  return kFormats[static_cast<std::size_t>(format)];
}

constexpr std::size_t kHashLength = 64;

}  // namespace

std::string_view MediaType(Format format) noexcept { return NamesOf(format).type; }

std::string_view Extension(Format format) noexcept { return NamesOf(format).extension; }

std::optional<Format> FormatOfMediaType(std::string_view type) noexcept {
  for (const FormatNames& names : kFormats) {
    if (names.type == type) return names.format;
  }
  return std::nullopt;
}

std::vector<int> VariantWidths(int width) {
  std::vector<int> widths;
  for (int w : kVariantWidths) {
    // For 700 the cuts are 480, 700 and 700, and the repeat is dropped; a width of 0 or less
    // leaves the list empty.
    const int cut = std::min(w, width);
    if (cut > 0 && (widths.empty() || widths.back() != cut)) widths.push_back(cut);
  }
  return widths;
}

int ScaledHeight(int width, int height, int scaledWidth) {
  if (width <= 0) return 1;
  // Worked in double, so the product cannot overflow an int; 1000 x 1 at 480 gives 0.48, which
  // rounds to 0 and is raised to 1.
  const double scaled = std::round(static_cast<double>(height) * scaledWidth / width);
  return std::max(1, static_cast<int>(scaled));
}

std::string MainName(std::string_view hash, Format format) {
  return std::string(hash).append(".").append(Extension(format));
}

std::vector<StoredFile> StoredFiles(std::string_view hash, Format format, int width) {
  const std::vector<int> widths = VariantWidths(width);
  std::vector<StoredFile> files;
  auto variant = [&](int w, Format f) {
    return std::string(hash).append("-").append(std::to_string(w)).append(".").append(Extension(f));
  };
  for (int w : widths) {
    const bool widest = w == widths.back();
    files.push_back({widest ? MainName(hash, format) : variant(w, format), w, format});
  }
  if (format != Format::Webp) {
    for (int w : widths) files.push_back({variant(w, Format::Webp), w, Format::Webp});
  }
  return files;
}

std::string Address(std::string_view name) { return std::string(kAddressPrefix).append(name); }

std::optional<MainAddress> ParseMainAddress(std::string_view address) noexcept {
  if (!address.starts_with(kAddressPrefix)) return std::nullopt;
  address.remove_prefix(kAddressPrefix.size());
  // The 2 stands for the dot and at least one character of extension; the size is tested first, so
  // the index stays in bounds.
  if (address.size() < kHashLength + 2 || address[kHashLength] != '.') return std::nullopt;
  const std::string_view hash = address.substr(0, kHashLength);
  if (!std::all_of(hash.begin(), hash.end(),
                   [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
    return std::nullopt;
  }
  const std::string_view extension = address.substr(kHashLength + 1);
  for (const FormatNames& names : kFormats) {
    // The hash is a view into the caller's text and must not outlive it.
    if (names.extension == extension) return MainAddress{hash, names.format};
  }
  return std::nullopt;
}

std::string ContentHash(std::string_view bytes) {
  static constexpr std::string_view kDigits = "0123456789abcdef";
  const crypto::Sha256Digest digest = crypto::Sha256(bytes);
  std::string hex;
  hex.reserve(digest.size() * 2);
  for (unsigned char byte : digest) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0x0f]);
  }
  return hex;
}

}  // namespace media
