#include "internal/media/sniff.hpp"

#include <array>

#include "internal/media/coded_data.hpp"
#include "lib/text/ascii.hpp"

namespace media {
namespace {

bool BrandIsAvif(std::string_view brand) noexcept { return brand == "avif" || brand == "avis"; }

// The ftyp box must come first: size (4 bytes, big-endian), "ftyp", the major
// brand, a minor version, then compatible brands up to the box's end.
bool IsAvif(std::string_view bytes) noexcept {
  if (bytes.size() < 16 || bytes.substr(4, 4) != "ftyp") return false;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  std::size_t size = std::size_t{byte(0)} << 24 | std::size_t{byte(1)} << 16 |
                     std::size_t{byte(2)} << 8 | std::size_t{byte(3)};
  if (size < 16 || size > bytes.size()) return false;
  if (BrandIsAvif(bytes.substr(8, 4))) return true;
  for (std::size_t at = 16; at + 4 <= size; at += 4) {
    if (BrandIsAvif(bytes.substr(at, 4))) return true;
  }
  return false;
}

// Markup that turns bytes into a page or a script, written lower-case; each
// starts with "<".
constexpr std::array<std::string_view, 9> kMarkup = {
    "<html", "<body", "<script", "<svg", "<iframe", "<object", "<embed", "<!doctype", "<?php"};

// Whether `bytes` hold a PDF header or markup of kMarkup.
bool CarriesMarkup(std::string_view bytes) noexcept {
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    const char c = bytes[at];
    if (c != '<' && c != '%') continue;
    const std::string_view rest = bytes.substr(at);
    if (c == '%') {
      if (rest.starts_with("%PDF-")) return true;
      continue;
    }
    for (std::string_view markup : kMarkup) {
      if (text::StartsWithIgnoreCase(rest, markup)) return true;
    }
  }
  return false;
}

}  // namespace

std::optional<Format> SniffFormat(std::string_view bytes, bool avif) noexcept {
  if (bytes.starts_with("\xFF\xD8\xFF")) return Format::Jpeg;
  if (bytes.starts_with("\x89PNG\r\n\x1A\n")) return Format::Png;
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return Format::Gif;
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") {
    return Format::Webp;
  }
  if (avif && IsAvif(bytes)) return Format::Avif;
  return std::nullopt;
}

bool CarriesOtherDocument(std::string_view bytes, Format format) {
  std::size_t from = 0;
  for (const ByteRange& coded : CodedData(bytes, format)) {
    if (CarriesMarkup(bytes.substr(from, coded.begin - from))) return true;
    from = coded.end;
  }
  return CarriesMarkup(bytes.substr(from));
}

}  // namespace media
