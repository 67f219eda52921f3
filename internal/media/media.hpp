// Pictures the author uploads: what is accepted, how each is made safe to publish, where
// it is stored and how the reader's pages show it.
//
// What it promises:
// - A picture is accepted for what its bytes are, never for its name: JPEG, PNG, GIF,
//   WebP, and AVIF where this libvips reads it (sniff.hpp). Bytes that would also read as
//   a page, a script or a PDF are refused, so is everything else.
// - Only the decoder of the type the bytes showed ever runs on them; every other libvips
//   loader, ImageMagick's, Poppler's and librsvg's among them, is blocked for the whole
//   process (vips.hpp). A picture over 50 megapixels or 16,384 pixels on a side is
//   refused from its header, before a pixel is decoded (picture.hpp).
// - Nothing uploaded is stored as it came: every stored file is encoded anew, upright
//   (the EXIF orientation applied), in sRGB and without EXIF, GPS, XMP, IPTC or ICC data.
//   An animated GIF or WebP keeps its first frame.
// - The stored files are named after the SHA-256 of the uploaded bytes, so the same bytes
//   uploaded twice are one picture with one address (Names below).
// - Decoding and encoding run on the Processor's own few threads (processor.hpp), never on
//   a network thread or a database connection; when they are all taken, an upload is
//   refused at once instead of queueing without end.
// - Reader pages get the variants through srcset, with width and height, when their view
//   data is built (responsive.hpp), never per request.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace media {

enum class Format { Jpeg, Png, Gif, Webp, Avif };

// The media type, as the stored type column and Content-Type have it.
std::string_view MediaType(Format format) noexcept;
// The extension of its stored files, without the dot.
std::string_view Extension(Format format) noexcept;
// The format of a stored media type; nullopt for any other text.
std::optional<Format> FormatOfMediaType(std::string_view type) noexcept;

// The widths a stored picture comes in: 480, 960 and 1600 pixels, each cut to the
// picture's own width, since nothing is made larger than it was (a 700-pixel picture
// comes in 480 and 700). Ascending, without repeats.
inline constexpr std::array<int, 3> kVariantWidths = {480, 960, 1600};
std::vector<int> VariantWidths(int width);
// The height of the picture `width` x `height` scaled to `scaledWidth`, rounded, at least 1.
int ScaledHeight(int width, int height, int scaledWidth);

// One stored file of a picture.
struct StoredFile {
  std::string name;  // the file name below MEDIA_DIR, also the address below /media/
  int width = 0;
  Format format = Format::Jpeg;
};

// Names of a picture's files. `hash` is the lower-case hex SHA-256 of the uploaded
// bytes. The main file, "<hash>.<ext>", is the widest variant in the picture's own
// format: the address the editor inserts and a cover's link preview uses. The other
// variants are "<hash>-<width>.<ext>", and in WebP "<hash>-<width>.webp" for every
// width (for a WebP picture the two coincide, and its widest is the main file).
std::string MainName(std::string_view hash, Format format);
std::vector<StoredFile> StoredFiles(std::string_view hash, Format format, int width);

// "/media/" and the name.
inline constexpr std::string_view kAddressPrefix = "/media/";
std::string Address(std::string_view name);

// The hash and format named by the address of a main file ("/media/<hash>.<ext>");
// nullopt for every other address.
struct MainAddress {
  std::string_view hash;
  Format format;
};
std::optional<MainAddress> ParseMainAddress(std::string_view address) noexcept;

// The hex text of a SHA-256 digest of `bytes`.
std::string ContentHash(std::string_view bytes);

}  // namespace media
