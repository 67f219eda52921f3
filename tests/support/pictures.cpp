/*
 * Makes pictures in memory with libvips, adds camera-style metadata to a JPEG, writes a PNG that
 * holds less than its header promises, and reads a picture back as size, metadata names and band
 * means. libvips results pass through one check that throws on failure and otherwise takes
 * ownership of the image in the shared `out` pointer. The byte-level parts are built in strings
 * from small big-endian and little-endian writers, because JPEG and PNG lengths are big-endian
 * while the TIFF block here is little-endian. libvips must be started before its first use, which
 * the public functions that need it do themselves.
 */
#include "tests/support/pictures.hpp"

#include <vips/vips.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>

namespace testsupport {
namespace {

// call_once makes concurrent first calls wait for one start. If the start throws, the flag stays
// unset and the next call tries again.
void StartVips() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("tests") != 0) throw std::runtime_error("libvips does not start");
  });
}

// A VipsImage is a reference-counted GObject: this drops our reference, and operations built on
// the image hold their own.
struct Unref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
using Image = std::unique_ptr<VipsImage, Unref>;

// The image a libvips call made, once it said it succeeded.
Image Check(int failed, VipsImage*& out, const char* what) {
  // The libvips error buffer accumulates, so it is copied and then cleared, or the next failure
  // would repeat this text.
  if (failed != 0) {
    std::string message = std::string(what) + ": " + vips_error_buffer();
    vips_error_clear();
    throw std::runtime_error(message);
  }
  // Takes over the reference in `out`. Callers whose operation yields no image must set `out` to
  // null first, or an image that already has an owner would be released twice.
  return Image(out);
}

// High byte first: 0x0112 becomes 01 12.
void PutBig16(std::string& out, unsigned value) {
  out += static_cast<char>(value >> 8 & 0xff);
  out += static_cast<char>(value & 0xff);
}
void PutBig32(std::string& out, std::uint32_t value) {
  PutBig16(out, value >> 16);
  PutBig16(out, value & 0xffff);
}
// Low byte first: 42 becomes 2a 00.
void PutLittle16(std::string& out, unsigned value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>(value >> 8 & 0xff);
}
void PutLittle32(std::string& out, std::uint32_t value) {
  PutLittle16(out, value & 0xffff);
  PutLittle16(out, value >> 16);
}

// One IFD entry: tag, type, count, and the value or its offset.
void Entry(std::string& out, unsigned tag, unsigned type, std::uint32_t count,
           std::uint32_t value) {
  // Twelve bytes in all, which the offsets in ExifBlock count on. A value of up to four bytes sits
  // in the last field itself; little-endian order puts a short or a character first there, so
  // orientation 6 is 06 00 00 00.
  PutLittle16(out, tag);
  PutLittle16(out, type);
  PutLittle32(out, count);
  PutLittle32(out, value);
}

// A little-endian TIFF block: IFD0 (Make, Orientation, the GPS IFD's offset) and the GPS
// IFD (latitude and longitude with their references), offsets from its first byte.
std::string ExifBlock(int orientation) {
  // TIFF type codes. The offsets below are fixed sums, so adding an entry or changing a string's
  // length moves everything after it. IFD0: 8 + 2 + 3 * 12 + 4 = 50. GPS IFD: 58 + 2 + 4 * 12 + 4
  // = 112.
  constexpr unsigned kAscii = 2, kShort = 3, kLong = 4, kRational = 5;
  std::string tiff = "II";
  PutLittle16(tiff, 42);
  PutLittle32(tiff, 8);
  PutLittle16(tiff, 3);                // IFD0 at 8
  Entry(tiff, 0x010f, kAscii, 8, 50);  // Make, at 50
  Entry(tiff, 0x0112, kShort, 1, static_cast<std::uint32_t>(orientation));
  Entry(tiff, 0x8825, kLong, 1, 58);  // the GPS IFD, at 58
  PutLittle32(tiff, 0);               // no next IFD; 50 bytes so far
  tiff.append("PhoneCo", 8);          // with its NUL; 58
  PutLittle16(tiff, 4);
  Entry(tiff, 0x0001, kAscii, 2, 'N');     // GPSLatitudeRef "N\0"
  Entry(tiff, 0x0002, kRational, 3, 112);  // GPSLatitude
  Entry(tiff, 0x0003, kAscii, 2, 'E');     // GPSLongitudeRef "E\0"
  Entry(tiff, 0x0004, kRational, 3, 136);  // GPSLongitude
  PutLittle32(tiff, 0);                    // 112
  // Six rationals as numerator and denominator, 8 bytes each: latitude 55° 45' 21.34" fills 112 to
  // 135, and longitude 37° 37' 12.34" starts at 136.
  for (std::uint32_t part : {55u, 1u, 45u, 1u, 2134u, 100u, 37u, 1u, 37u, 1u, 1234u, 100u}) {
    PutLittle32(tiff, part);
  }
  return tiff;
}

// The length counts its own two bytes but not the marker, so 10 bytes of payload are written as
// 12. It has 16 bits, so a payload may be at most 65533 bytes.
std::string Segment(unsigned marker, std::string_view payload) {
  std::string out;
  out += '\xff';
  out += static_cast<char>(marker);
  PutBig16(out, static_cast<unsigned>(payload.size() + 2));
  out.append(payload);
  return out;
}

// The length covers the data alone, while the CRC covers type and data; an empty IEND therefore
// has length 0 and still a CRC over its name.
std::string Chunk(std::string_view type, std::string_view data) {
  std::string out;
  PutBig32(out, static_cast<std::uint32_t>(data.size()));
  std::string typed = std::string(type) + std::string(data);
  out += typed;
  PutBig32(out, static_cast<std::uint32_t>(
                    crc32(0, reinterpret_cast<const Bytef*>(typed.data()), typed.size())));
  return out;
}

// Grey noise, which no encoder can make much smaller.
std::string MakeNoisePng(int width, int height) {
  VipsImage* out = nullptr;
  int failed = vips_gaussnoise(&out, width, height, "mean", 128.0, "sigma", 60.0, nullptr);
  Image noise = Check(failed, out, "noise");
  // The noise is floating point around 128; the cast clips what falls outside 0 to 255.
  failed = vips_cast_uchar(noise.get(), &out, nullptr);
  Image grey = Check(failed, out, "cast");
  void* data = nullptr;
  std::size_t size = 0;
  failed = vips_pngsave_buffer(grey.get(), &data, &size, nullptr);
  out = nullptr;
  Check(failed, out, "png");
  // Copied by size, since the bytes contain NULs. The buffer belongs to GLib and needs g_free.
  std::string bytes(static_cast<const char*>(data), size);
  g_free(data);
  return bytes;
}

}  // namespace

// Draws a colour gradient with a white square and encodes it by extension. "noise.png" gives noise
// instead, and an unknown extension throws.
std::string MakePicture(const std::string& extension, int width, int height) {
  StartVips();
  if (extension == "noise.png") return MakeNoisePng(width, height);
  VipsImage* out = nullptr;
  // Each pixel holds its own coordinates, x in band 0 and y in band 1; the three colours are
  // linear functions of them.
  int failed = vips_xyz(&out, width, height, nullptr);
  Image xyz = Check(failed, out, "xyz");
  failed = vips_extract_band(xyz.get(), &out, 0, nullptr);
  Image x = Check(failed, out, "x");
  failed = vips_extract_band(xyz.get(), &out, 1, nullptr);
  Image y = Check(failed, out, "y");
  // Red rises from left to right: at width 100, 2.55 per pixel, up to 252.45 in the last column.
  // Green does the same from top to bottom.
  failed = vips_linear1(x.get(), &out, 255.0 / width, 0, nullptr);
  Image red = Check(failed, out, "red");
  failed = vips_linear1(y.get(), &out, 255.0 / height, 0, nullptr);
  Image green = Check(failed, out, "green");
  // Blue falls from 200 at the left edge to just above 72 at the right.
  failed = vips_linear1(x.get(), &out, -128.0 / width, 200, nullptr);
  Image blue = Check(failed, out, "blue");
  VipsImage* bands[] = {red.get(), green.get(), blue.get()};
  failed = vips_bandjoin(bands, &out, 3, nullptr);
  Image rgb = Check(failed, out, "join");
  failed = vips_cast_uchar(rgb.get(), &out, nullptr);
  Image pixels = Check(failed, out, "cast");
  // The square sits in the top-left quarter, so a turned picture shows the turn.
  double white[] = {255, 255, 255};
  // Paints into `pixels` itself and makes no new image, so Check below serves only to throw. At
  // width 400 the square spans columns 50 to 129, within the left half.
  if (vips_draw_rect(pixels.get(), white, 3, width / 8, height / 8, width / 5, height / 5, "fill",
                     TRUE, nullptr) != 0) {
    Check(-1, out, "square");
  }
  void* data = nullptr;
  std::size_t size = 0;
  // Stays -1 when no branch matches, which makes the check below throw for an unknown extension.
  failed = -1;
  if (extension == "jpg") {
    failed = vips_jpegsave_buffer(pixels.get(), &data, &size, "Q", 90, nullptr);
  } else if (extension == "png") {
    failed = vips_pngsave_buffer(pixels.get(), &data, &size, nullptr);
  } else if (extension == "gif") {
    failed = vips_gifsave_buffer(pixels.get(), &data, &size, nullptr);
  } else if (extension == "webp") {
    failed = vips_webpsave_buffer(pixels.get(), &data, &size, nullptr);
  } else if (extension == "avif") {
    // AV1 inside HEIF is what makes the file an AVIF; effort 0 is the fastest encoding.
    failed = vips_heifsave_buffer(pixels.get(), &data, &size, "compression",
                                  VIPS_FOREIGN_HEIF_COMPRESSION_AV1, "effort", 0, nullptr);
  }
  // `out` still points to the image that `pixels` owns, so it must be cleared before Check wraps
  // it.
  out = nullptr;
  Check(failed, out, extension.c_str());
  std::string bytes(static_cast<const char*>(data), size);
  g_free(data);
  return bytes;
}

// Inserts an EXIF and an XMP segment and leaves the other bytes as they are, so the pixels do not
// change. `jpeg` must begin with the two-byte SOI marker.
std::string WithPhoneMetadata(const std::string& jpeg, int orientation) {
  std::size_t at = 2;  // after SOI
  // A leading APP0 (JFIF) segment has to stay directly after SOI, so it is skipped: with a length
  // of 16, `at` becomes 2 + 2 + 16 = 20.
  if (jpeg.size() > 6 && jpeg.compare(2, 2, "\xff\xe0") == 0) {
    at += 2 + (static_cast<unsigned char>(jpeg[4]) << 8 | static_cast<unsigned char>(jpeg[5]));
  }
  // Both segments are APP1 and are told apart by their opening identifier. The explicit sizes keep
  // the NULs that a plain C string would lose.
  const std::string exif = Segment(0xe1, std::string("Exif\0\0", 6) + ExifBlock(orientation));
  const std::string xmp = Segment(
      0xe1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) +
                "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
                "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
                "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" exif:GPSLatitude=\"55,45.3556N\" "
                "exif:GPSLongitude=\"37,37.2057E\"/></rdf:RDF></x:xmpmeta>"
                "<?xpacket end=\"w\"?>");
  return jpeg.substr(0, at) + exif + xmp + jpeg.substr(at);
}

// Signature, lengths and CRCs are correct, so a reader gets the claimed size from the header, but
// for a height above 1 the pixel data runs out after the first row.
std::string PngHeaderOnly(int width, int height) {
  std::string ihdr;
  PutBig32(ihdr, static_cast<std::uint32_t>(width));
  PutBig32(ihdr, static_cast<std::uint32_t>(height));
  ihdr += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, no interlace
  // One zlib-compressed row of zeros; the rest of the picture is promised, not sent.
  std::string row(static_cast<std::size_t>(width) + 1, '\0');
  // compress needs room for the worst case and then sets packedSize to the bytes really used,
  // hence the resize. For width 100 the row is 101 bytes: one filter byte and 100 grey values.
  std::string packed(compressBound(row.size()), '\0');
  uLongf packedSize = packed.size();
  compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
           reinterpret_cast<const Bytef*>(row.data()), row.size());
  packed.resize(packedSize);
  return std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", ihdr) + Chunk("IDAT", packed) +
         Chunk("IEND", "");
}

PictureInfo ReadPicture(const std::string& bytes) {
  StartVips();
  // libvips does not copy the buffer and decodes on demand, so `bytes` must outlive `image`, and
  // damaged pixel data may only show when the means are taken below.
  VipsImage* out = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
  Image image = Check(out == nullptr ? -1 : 0, out, "read");
  PictureInfo info{vips_image_get_width(image.get()), vips_image_get_height(image.get()), {}};
  gchar** fields = vips_image_get_fields(image.get());
  for (gchar** field = fields; *field != nullptr; ++field) {
    const std::string_view name = *field;
    for (std::string_view kind :
         {"exif-", "xmp-", "iptc-", "icc-", "photoshop-", "gif-comment", "png-comment", "heif-"}) {
      // None of the prefixes begins another, so a field is listed at most once. The plain
      // "orientation" field matches none of them.
      if (name.starts_with(kind)) info.metadata.emplace_back(name);
    }
  }
  g_strfreev(fields);
  // Needs the sRGB interpretation and 8-bit samples together, so a grey or a 16-bit picture gives
  // false.
  info.srgb = vips_image_get_interpretation(image.get()) == VIPS_INTERPRETATION_sRGB &&
              vips_image_get_format(image.get()) == VIPS_FORMAT_UCHAR;
  // One mean per band in band order, with an alpha band counted like the others.
  for (int band = 0; band < vips_image_get_bands(image.get()); ++band) {
    int failed = vips_extract_band(image.get(), &out, band, nullptr);
    Image one = Check(failed, out, "band");
    double mean = 0;
    failed = vips_avg(one.get(), &mean, nullptr);
    // vips_avg yields a number and no image, and `out` still points to the band that `one` owns.
    out = nullptr;
    Check(failed, out, "mean");
    info.bandMeans.push_back(mean);
  }
  return info;
}

}  // namespace testsupport
