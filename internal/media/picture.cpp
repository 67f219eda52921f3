#include "internal/media/picture.hpp"

#include <cstdint>
#include <mutex>
#include <utility>

#include "internal/media/vips.hpp"

namespace media {
namespace {

constexpr std::string_view kUnreadable =
    "Картинку не удалось прочитать: файл повреждён или обрезан";
constexpr std::string_view kTooManyPixels =
    "Картинка больше 50 мегапикселей: уменьшите её перед загрузкой";
constexpr std::string_view kTooLongSide =
    "Сторона картинки больше 16 384 пикселей: уменьшите её перед загрузкой";

error::Error Refused(std::string_view message) {
  return error::Error::Http(422, std::string(message));
}

// A picture libvips cannot read: the author sees why in our words.
error::Error Unreadable() {
  vips_error_clear();
  return Refused(kUnreadable);
}

// The loader of `format`, called by name on bytes whose signature showed that
// format; nothing here asks libvips to guess. The image reads the pixels in one
// pass from top to bottom, and a truncated or corrupt file is an error, not a
// grey remainder. `shrink` (1, 2, 4 or 8) is used by JPEG alone, whose decoder
// can decode at that fraction of the size directly.
vips::Image Load(std::string_view bytes, Format format, int shrink = 1) {
  void* data = const_cast<char*>(bytes.data());
  const std::size_t size = bytes.size();
  VipsImage* out = nullptr;
  int failed = -1;
  const VipsAccess access = VIPS_ACCESS_SEQUENTIAL;
  const VipsFailOn failOn = VIPS_FAIL_ON_ERROR;
  switch (format) {
    case Format::Jpeg:
      failed = vips_jpegload_buffer(data, size, &out, "access", access, "fail_on", failOn, "shrink",
                                    shrink, nullptr);
      break;
    case Format::Png:
      failed = vips_pngload_buffer(data, size, &out, "access", access, "fail_on", failOn, nullptr);
      break;
    case Format::Gif:
      failed = vips_gifload_buffer(data, size, &out, "access", access, "fail_on", failOn, nullptr);
      break;
    case Format::Webp:
      failed = vips_webpload_buffer(data, size, &out, "access", access, "fail_on", failOn, nullptr);
      break;
    case Format::Avif:
      failed = vips_heifload_buffer(data, size, &out, "access", access, "fail_on", failOn, nullptr);
      break;
  }
  if (failed != 0) return nullptr;
  return vips::Image(out);
}

// Orientations 5 to 8 turn the picture a quarter: its sides swap.
bool TurnsQuarter(VipsImage* image) {
  const int orientation = vips_image_get_orientation(image);
  return orientation >= 5 && orientation <= 8;
}

PictureSize UprightSize(VipsImage* image) {
  const int w = vips_image_get_width(image);
  const int h = vips_image_get_height(image);
  return TurnsQuarter(image) ? PictureSize{h, w} : PictureSize{w, h};
}

error::Result<void> CheckSize(PictureSize size) {
  if (size.width > kMaxSide || size.height > kMaxSide) return error::Fail(Refused(kTooLongSide));
  if (std::int64_t{size.width} * size.height > kMaxPixels) {
    return error::Fail(Refused(kTooManyPixels));
  }
  return {};
}

// The largest JPEG shrink whose result still covers `target` pixels of `side`.
int ShrinkOnLoad(Format format, int side, int target) {
  if (format != Format::Jpeg) return 1;
  int shrink = 8;
  while (shrink > 1 && side / shrink < target) shrink /= 2;
  return shrink;
}

// `in` scaled to exactly `width` x `height`.
vips::Image Resize(VipsImage* in, int width, int height) {
  const int w = vips_image_get_width(in);
  const int h = vips_image_get_height(in);
  VipsImage* out = nullptr;
  if (w == width && h == height) {
    if (vips_copy(in, &out, nullptr) != 0) return nullptr;
    return vips::Image(out);
  }
  const double hscale = static_cast<double>(width) / w;
  const double vscale = static_cast<double>(height) / h;
  if (vips_resize(in, &out, hscale, "vscale", vscale, nullptr) != 0) return nullptr;
  return vips::Image(out);
}

// sRGB with 8 bits a sample: through the picture's own colour profile when it has
// one, else from what its pixels are (grey, CMYK, 16-bit RGB).
vips::Image ToSrgb(VipsImage* in) {
  VipsImage* out = nullptr;
  if (vips_image_get_typeof(in, VIPS_META_ICC_NAME) != 0 &&
      vips_icc_transform(in, &out, "srgb", "embedded", TRUE, "depth", 8, nullptr) == 0) {
    return vips::Image(out);
  }
  vips_error_clear();  // a broken profile falls back to the plain conversion
  if (vips_colourspace(in, &out, VIPS_INTERPRETATION_sRGB, nullptr) != 0) return nullptr;
  vips::Image srgb(out);
  if (vips_image_get_format(srgb.get()) == VIPS_FORMAT_UCHAR) return srgb;
  if (vips_cast_uchar(srgb.get(), &out, nullptr) != 0) return nullptr;
  return vips::Image(out);
}

// A copy of `in` with no metadata field at all: EXIF (with GPS), XMP, IPTC, the
// ICC profile, comments and every field parsed out of them. The savers strip too;
// this makes sure nothing can be written back from a parsed field.
vips::Image WithoutMetadata(VipsImage* in) {
  VipsImage* out = nullptr;
  if (vips_copy(in, &out, nullptr) != 0) return nullptr;
  vips::Image copy(out);
  gchar** fields = vips_image_get_fields(copy.get());
  for (gchar** field = fields; field != nullptr && *field != nullptr; ++field) {
    // The header's own fields (width, bands...) are not removable and stay.
    vips_image_remove(copy.get(), *field);
  }
  g_strfreev(fields);
  return copy;
}

std::uint32_t Little32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

void PutLittle32(std::string& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(value >> (8 * i) & 0xff);
}

// This libvips writes an EXIF chunk into every WebP, "strip" or not (resolution,
// colour space, the picture's size): the chunks EXIF and XMP are taken out of the
// RIFF container here, and VP8X's flags for them cleared.
std::string WebpWithoutMetadata(std::string_view webp) {
  if (webp.size() < 12) return std::string(webp);
  std::string out(webp.substr(0, 12));
  for (std::size_t at = 12; at + 8 <= webp.size();) {
    const std::string_view fourcc = webp.substr(at, 4);
    const std::size_t size = Little32(webp, at + 4);
    const std::size_t padded = size + (size & 1);
    if (at + 8 + padded > webp.size()) return std::string(webp);  // not ours: leave it
    if (fourcc != "EXIF" && fourcc != "XMP ") {
      const std::size_t start = out.size();
      out.append(webp.substr(at, 8 + padded));
      if (fourcc == "VP8X" && size > 0) out[start + 8] = static_cast<char>(out[start + 8] & ~0x0c);
    }
    at += 8 + padded;
  }
  PutLittle32(out, 4, static_cast<std::uint32_t>(out.size() - 8));
  return out;
}

error::Result<std::string> Encode(VipsImage* image, Format format) {
  void* data = nullptr;
  std::size_t size = 0;
  int failed = -1;
  switch (format) {
    case Format::Jpeg:
      failed = vips_jpegsave_buffer(image, &data, &size, "Q", 82, "optimize_coding", TRUE, "strip",
                                    TRUE, nullptr);
      break;
    case Format::Png:
      failed = vips_pngsave_buffer(image, &data, &size, "compression", 6, "strip", TRUE, nullptr);
      break;
    case Format::Gif:
      failed = vips_gifsave_buffer(image, &data, &size, "effort", 4, "strip", TRUE, nullptr);
      break;
    case Format::Webp:
      failed =
          vips_webpsave_buffer(image, &data, &size, "Q", 80, "effort", 4, "strip", TRUE, nullptr);
      break;
    case Format::Avif:
      // libaom's fastest effort: at effort 2 a 12-megapixel AVIF took 14 s, at 0 under 1 s.
      failed = vips_heifsave_buffer(image, &data, &size, "compression",
                                    VIPS_FOREIGN_HEIF_COMPRESSION_AV1, "Q", 55, "effort", 0,
                                    "strip", TRUE, nullptr);
      break;
  }
  if (failed != 0)
    return error::Fail(vips::Failure("media: encode " + std::string(MediaType(format))));
  vips::Buffer owned(data);
  const std::string_view bytes(static_cast<const char*>(data), size);
  if (format == Format::Webp) return WebpWithoutMetadata(bytes);
  return std::string(bytes);
}

// What the header says, read once: the upright size, checked against the
// limits, and whether the picture turns a quarter on its way upright.
struct Header {
  PictureSize size;
  bool quarter = false;
};

error::Result<Header> ReadHeader(std::string_view bytes, Format format) {
  vips::Image header = Load(bytes, format);
  if (!header) return error::Fail(Unreadable());
  const Header read{.size = UprightSize(header.get()), .quarter = TurnsQuarter(header.get())};
  if (auto fits = CheckSize(read.size); !fits) return error::Fail(std::move(fits.error()));
  return read;
}

}  // namespace

error::Result<PictureSize> ReadSize(std::string_view bytes, Format format) {
  auto header = ReadHeader(bytes, format);
  if (!header) return error::Fail(std::move(header.error()));
  return header->size;
}

error::Result<Picture> Process(std::string_view bytes, Format format, std::string_view hash) {
  auto header = ReadHeader(bytes, format);
  if (!header) return error::Fail(std::move(header.error()));
  const PictureSize size = header->size;
  const bool quarter = header->quarter;
  const std::vector<StoredFile> files = StoredFiles(hash, format, size.width);
  const int widest = VariantWidths(size.width).back();
  const int widestHeight = ScaledHeight(size.width, size.height, widest);

  // Decoded at a fraction where the decoder can, then scaled to the widest
  // variant before turning: a quarter turn needs the whole picture at hand, and
  // that is the small one.
  const int sourceSide = quarter ? size.height : size.width;
  vips::Image loaded = Load(bytes, format, ShrinkOnLoad(format, sourceSide, widest));
  if (!loaded) return error::Fail(Unreadable());
  vips::Image scaled = quarter ? Resize(loaded.get(), widestHeight, widest)
                               : Resize(loaded.get(), widest, widestHeight);
  if (!scaled) return error::Fail(Unreadable());
  // The one pass over the uploaded pixels; a truncated file fails here.
  vips::Image decoded(vips_image_copy_memory(scaled.get()));
  if (!decoded) return error::Fail(Unreadable());
  loaded.reset();
  scaled.reset();
  VipsImage* out = nullptr;
  if (vips_autorot(decoded.get(), &out, nullptr) != 0) {
    return error::Fail(vips::Failure("media: orientation"));
  }
  vips::Image upright(out);
  vips::Image srgb = ToSrgb(upright.get());
  if (!srgb) return error::Fail(vips::Failure("media: colour"));
  vips::Image base = WithoutMetadata(srgb.get());
  if (!base) return error::Fail(vips::Failure("media: metadata"));

  Picture picture{.size = size, .files = {}};
  for (const StoredFile& file : files) {
    vips::Image variant =
        Resize(base.get(), file.width, ScaledHeight(size.width, size.height, file.width));
    if (!variant) return error::Fail(vips::Failure("media: scale"));
    auto encoded = Encode(variant.get(), file.format);
    if (!encoded) return error::Fail(std::move(encoded.error()));
    picture.files.push_back({file, std::move(*encoded)});
  }
  return picture;
}

bool ReadsAvif() {
  static std::once_flag once;
  static bool reads = false;
  std::call_once(once, [] {
    VipsImage* black = nullptr;
    if (vips_black(&black, 16, 16, "bands", 3, nullptr) != 0) return;
    vips::Image image(black);
    VipsImage* cast = nullptr;
    if (vips_cast_uchar(image.get(), &cast, nullptr) != 0) return;
    vips::Image pixels(cast);
    auto encoded = Encode(pixels.get(), Format::Avif);
    if (!encoded) return;
    vips::Image back = Load(*encoded, Format::Avif);
    double average = 0;
    reads = back && vips_avg(back.get(), &average, nullptr) == 0;
    vips_error_clear();
  });
  return reads;
}

}  // namespace media
