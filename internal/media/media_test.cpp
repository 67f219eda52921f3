// Recognising uploads, processing them with the real libvips, naming their files and the
// markup of the reader's pages.
#include "internal/media/media.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "internal/media/picture.hpp"
#include "internal/media/processor.hpp"
#include "internal/media/responsive.hpp"
#include "internal/media/sniff.hpp"
#include "internal/media/vips.hpp"
#include "tests/support/pictures.hpp"

namespace media {
namespace {

class MediaTest : public testing::Test {
 protected:
  // Runs once, before the first test of the suite: the tests make their sample pictures with
  // libvips, which has to be started by then.
  static void SetUpTestSuite() { ASSERT_TRUE(vips::Start()); }
};

TEST_F(MediaTest, TheTypeComesFromTheFirstBytesAlone) {
  const std::string jpeg = testsupport::MakePicture("jpg", 16, 16);
  const std::string png = testsupport::MakePicture("png", 16, 16);
  const std::string avif = testsupport::MakePicture("avif", 16, 16);
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<Format> withAvif;
    std::optional<Format> withoutAvif;
  };
  // Inputs with NUL bytes that matter are built with an explicit length, since a plain literal
  // would end at the first NUL. The HEIC literal is split after \x18 because the "f" of "ftyp"
  // would otherwise be read as one more hex digit. An empty {} expects nullopt.
  const Case cases[] = {
      {"JPEG", jpeg, Format::Jpeg, Format::Jpeg},
      {"PNG", png, Format::Png, Format::Png},
      {"GIF89a", "GIF89a\x01\x00\x01\x00", Format::Gif, Format::Gif},
      {"GIF87a", "GIF87a\x01\x00\x01\x00", Format::Gif, Format::Gif},
      {"WebP", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), Format::Webp, Format::Webp},
      {"AVIF", avif, Format::Avif, std::nullopt},
      {"RIFF of another form", std::string("RIFF\x10\0\0\0WAVEfmt ", 16), {}, {}},
      {"HEIC",
       std::string("\0\0\0\x18"
                   "ftypheic\0\0\0\0mif1heic",
                   24),
       {},
       {}},
      {"SVG", "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>", {}, {}},
      {"SVG with an XML declaration", "<?xml version=\"1.0\"?><svg/>", {}, {}},
      {"HTML", "<!DOCTYPE html><html><body><img src=x onerror=alert(1)>", {}, {}},
      {"PDF", "%PDF-1.4\n1 0 obj", {}, {}},
      {"a JPEG signature cut short", "\xFF\xD8", {}, {}},
      {"empty", "", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each input is sniffed with AVIF allowed and with it refused; the answers differ for the AVIF
    // picture alone.
    EXPECT_EQ(SniffFormat(c.bytes, true), c.withAvif);
    EXPECT_EQ(SniffFormat(c.bytes, false), c.withoutAvif);
  }
}

// `value` as a little-endian 32-bit number, as RIFF sizes are written, and big-endian, as
// PNG and ISO media lengths are.
std::string Little32(std::size_t value) {
  std::string out(4, '\0');
  // The lowest byte goes first: 300 is 0x012C and comes out as 2C 01 00 00.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(value >> (8 * i) & 0xff);
  return out;
}
std::string Big32(std::size_t value) {
  std::string out(4, '\0');
  // The same bytes filled in from the end: 300 comes out as 00 00 01 2C.
  for (int i = 0; i < 4; ++i) out[3 - i] = static_cast<char>(value >> (8 * i) & 0xff);
  return out;
}

// `picture` with `text` in the place of its bytes from the middle on: the compressed
// pixels, in every format here.
std::string InThePixels(std::string picture, std::string_view text) {
  // Overwrites as many bytes as the text has, so the size of the file and the lengths written in
  // it stay true as long as the text fits in the second half.
  return picture.replace(picture.size() / 2, text.size(), text);
}

// `picture` with `text` where its format keeps comments or extra data.
std::string InTheMetadata(const std::string& picture, Format format, std::string_view text) {
  // Each case keeps the container well formed, with lengths that match, so that a scanner walking
  // the format's structure reaches the text instead of giving up at a bad length.
  const std::string t(text);
  switch (format) {
    case Format::Jpeg:  // a comment segment after SOI, the classic place
      // The segment's two-byte length counts itself: 25 characters of text give 27. The high byte
      // is fixed at 0, so the text may have at most 253 characters. That zero is built as a string
      // because a NUL in a literal would end it.
      return picture.substr(0, 2) + "\xFF\xFE" + std::string(1, '\0') +
             static_cast<char>(t.size() + 2) + t + picture.substr(2);
    case Format::Png:  // a tEXt chunk after IHDR (its CRC is not what is looked at)
      // Offset 33 is the end of IHDR: 8 bytes of signature, then 4 of length, 4 of type, 13 of
      // data and 4 of CRC. A chunk's length counts its data alone, without type and CRC.
      return picture.substr(0, 33) + Big32(t.size()) + "tEXt" + t + "CRC!" + picture.substr(33);
    case Format::Gif:  // a comment extension before the trailer
      // Takes off the one-byte trailer and puts it back after the extension. The text is a single
      // sub-block, whose one-byte length allows 255 characters at most, and the zero byte ends the
      // list of sub-blocks.
      return picture.substr(0, picture.size() - 1) + "\x21\xFE" + static_cast<char>(t.size()) + t +
             std::string(1, '\0') + "\x3B";
    case Format::Webp: {  // a chunk of its own inside the container
      // RIFF chunks are padded to an even size, and the padding is not counted: 25 characters are
      // written with length 25 and followed by one extra byte.
      std::string chunk = "ZZZZ" + Little32(t.size()) + t + (t.size() % 2 ? " " : "");
      std::string out = picture + chunk;
      // The size at offset 4 covers everything after the first 8 bytes, so it has to grow with the
      // new chunk, or the chunk would lie outside the container.
      return out.replace(4, 4, Little32(out.size() - 8));
    }
    case Format::Avif:  // a free box after the others
      // A box's length includes its own 8 bytes of length and type: 25 characters give 33.
      return picture + Big32(t.size() + 8) + "free" + t;
  }
  return picture;
}

// Plants each text in three places of each format: in the metadata and after the end, where it
// must be found, and among the compressed pixels, where it must be ignored.
TEST_F(MediaTest, PolyglotsAreFoundOutsideThePixels) {
  const char* planted[] = {"<script>alert(1)</script>",
                           "<SCRIPT src=//x>",
                           "<html><body>",
                           "<svg onload=alert(1)>",
                           "<iframe src=x>",
                           "<?php system($_GET[0]); ?>",
                           "%PDF-1.7\n",
                           "<!DOCTYPE html>"};
  const std::pair<Format, const char*> formats[] = {{Format::Jpeg, "jpg"},
                                                    {Format::Png, "png"},
                                                    {Format::Gif, "gif"},
                                                    {Format::Webp, "webp"},
                                                    {Format::Avif, "avif"}};
  for (const auto& [format, extension] : formats) {
    SCOPED_TRACE(extension);
    const std::string picture = testsupport::MakePicture(extension, 640, 480);
    // The untouched picture has to pass first; otherwise the findings below could come from the
    // picture itself and not from the planted text.
    EXPECT_FALSE(CarriesOtherDocument(picture, format));
    for (const char* text : planted) {
      SCOPED_TRACE(text);
      EXPECT_TRUE(CarriesOtherDocument(InTheMetadata(picture, format, text), format));
      EXPECT_TRUE(CarriesOtherDocument(picture + text, format));
      // Compressed pixels are noise in which such text turns up by chance: a large
      // photo would otherwise be refused now and then.
      EXPECT_FALSE(CarriesOtherDocument(InThePixels(picture, text), format));
    }
  }
  // A phone photo's XMP is not markup.
  const std::string jpeg = testsupport::MakePicture("jpg", 64, 48);
  EXPECT_FALSE(CarriesOtherDocument(testsupport::WithPhoneMetadata(jpeg, 1), Format::Jpeg));
  // Bytes whose lengths lead nowhere are looked at whole.
  const std::string broken = std::string("\xFF\xD8\xFF\xE0\xFF\xFF", 6) + "<svg>";
  EXPECT_TRUE(CarriesOtherDocument(broken, Format::Jpeg));
}

// A 1 x 1 BMP, which only ImageMagick's loader reads: the file header (14 bytes), the info
// header (40), one pixel padded to 4 bytes.
std::string OnePixelBmp() {
  const unsigned char bmp[58] = {'B', 'M', 58, 0, 0, 0, 0, 0, 0,    0,    54, 0,   0,    0,    40,
                                 0,   0,   0,  1, 0, 0, 0, 1, 0,    0,    0,  1,   0,    24,   0,
                                 0,   0,   0,  0, 4, 0, 0, 0, 0x13, 0x0b, 0,  0,   0x13, 0x0b, 0,
                                 0,   0,   0,  0, 0, 0, 0, 0, 0,    0,    0,  255, 0};
  // The length is passed explicitly, because the array is full of zero bytes and a C string would
  // end at the first.
  return std::string(reinterpret_cast<const char*>(bmp), sizeof bmp);
}

// Tries three foreign types through the entry that picks a loader from the bytes, then SVG and BMP
// again through their loaders by name, and last checks that JPEG is still read, so that blocking
// everything would not pass.
TEST_F(MediaTest, NoOtherLoaderRunsInTheProcess) {
  // Each of these reads with this libvips' own loaders when nothing is blocked.
  VipsImage* black = nullptr;
  ASSERT_EQ(vips_black(&black, 8, 8, nullptr), 0);
  const vips::Image image(black);
  void* data = nullptr;
  std::size_t size = 0;
  // The TIFF sample is made on the spot: saving in that type is expected to work even though
  // loading it is blocked.
  ASSERT_EQ(vips_tiffsave_buffer(image.get(), &data, &size, nullptr), 0);
  // libvips allocates the saved buffer and leaves freeing it to the caller, so it is handed to an
  // owner at once; the table below takes its own copy of the bytes.
  const vips::Buffer owned(data);
  const std::pair<const char*, std::string> others[] = {
      {"TIFF", std::string(static_cast<const char*>(data), size)},
      {"SVG (librsvg)",
       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\"><rect width=\"8\" "
       "height=\"8\"/></svg>"},
      {"BMP (ImageMagick)", OnePixelBmp()},
  };
  for (const auto& [name, bytes] : others) {
    SCOPED_TRACE(name);
    // Not through the entry that guesses the loader either.
    VipsImage* out = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
    EXPECT_EQ(out, nullptr);
    if (out != nullptr) g_object_unref(out);
    // A failed load is not enough, since a malformed sample would fail as well: the message has to
    // say that the loader was blocked.
    EXPECT_NE(vips::Failure("load").Message().find("blocked"), std::string::npos);
  }
  VipsImage* out = nullptr;
  const std::string svg = others[1].second;
  // The call takes a non-const pointer, hence the cast and the named copy of the bytes that
  // outlives it.
  EXPECT_NE(vips_svgload_buffer(const_cast<char*>(svg.data()), svg.size(), &out, nullptr), 0);
  const std::string bmp = others[2].second;
  EXPECT_NE(vips_magickload_buffer(const_cast<char*>(bmp.data()), bmp.size(), &out, nullptr), 0);
  // libvips gathers its error texts in one buffer for the whole process; clearing it keeps these
  // two expected failures out of later messages.
  vips_error_clear();
  // The allowed ones still read.
  EXPECT_TRUE(ReadSize(testsupport::MakePicture("jpg", 16, 16), Format::Jpeg));
}

TEST_F(MediaTest, VariantsAreNeverWiderThanThePicture) {
  // 1600 is the last width that still gives all three standard sizes; at 1200 the third is cut to
  // the picture, and at 480 the later cuts repeat the first and are dropped.
  const std::pair<int, std::vector<int>> cases[] = {
      {4000, {480, 960, 1600}},
      {1600, {480, 960, 1600}},
      {1200, {480, 960, 1200}},
      {700, {480, 700}},
      {480, {480}},
      {300, {300}},
      {1, {1}},
  };
  for (const auto& [width, widths] : cases) EXPECT_EQ(VariantWidths(width), widths) << width;
  // 3000 * 1600 / 4000 is exactly 1200; 1000 / 3 is rounded down to 333; 0.48 would round to 0 and
  // is held at 1.
  EXPECT_EQ(ScaledHeight(4000, 3000, 1600), 1200);
  EXPECT_EQ(ScaledHeight(3, 1000, 1), 333);
  EXPECT_EQ(ScaledHeight(1000, 1, 480), 1);
}

TEST_F(MediaTest, FilesAreNamedAfterTheContent) {
  const std::string hash = ContentHash("abc");
  // The published SHA-256 test value for "abc", so the digest and its lower-case hex form are
  // checked against something outside this code.
  EXPECT_EQ(hash, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::vector<std::string> names;
  for (const StoredFile& file : StoredFiles(hash, Format::Jpeg, 1200)) {
    names.push_back(file.name + " " + std::to_string(file.width));
  }
  // Order counts here: the picture's own format comes first, ascending, with the widest under the
  // bare hash, then WebP, where the widest keeps its width in the name.
  EXPECT_EQ(names, (std::vector<std::string>{hash + "-480.jpg 480", hash + "-960.jpg 960",
                                             hash + ".jpg 1200", hash + "-480.webp 480",
                                             hash + "-960.webp 960", hash + "-1200.webp 1200"}));
  names.clear();
  for (const StoredFile& file : StoredFiles(hash, Format::Webp, 700)) names.push_back(file.name);
  // A WebP picture has a single set: 700 is its widest and takes the main name, and no second WebP
  // list follows.
  EXPECT_EQ(names, (std::vector<std::string>{hash + "-480.webp", hash + ".webp"}));

  EXPECT_TRUE(ParseMainAddress("/media/" + hash + ".jpg"));
  EXPECT_EQ(ParseMainAddress("/media/" + hash + ".webp")->format, Format::Webp);
  // Each address breaks one rule: a variant's width suffix, an unknown extension, another prefix,
  // a hash of 63 digits, 64 characters that are not lower-case hex, and a host in front of the
  // path.
  for (const std::string& other :
       {"/media/" + hash + "-480.jpg", "/media/" + hash + ".svg", "/img/" + hash + ".jpg",
        "/media/" + hash.substr(1) + ".jpg", "/media/" + std::string(64, 'G') + ".png",
        "https://example.org/media/" + hash + ".jpg"}) {
    EXPECT_FALSE(ParseMainAddress(other)) << other;
  }
}

TEST_F(MediaTest, APhonePhotoIsStoredUprightWithoutItsLocation) {
  // 640 x 480 as stored, turned a quarter by its orientation (6): 480 x 640 upright.
  const std::string photo =
      testsupport::WithPhoneMetadata(testsupport::MakePicture("jpg", 640, 480), 6);
  // The sample must carry metadata to begin with, or finding none in the stored files would prove
  // nothing.
  ASSERT_TRUE(testsupport::ReadPicture(photo).metadata.size() > 0);
  const std::string hash = ContentHash(photo);
  auto picture = Process(photo, Format::Jpeg, hash);
  ASSERT_TRUE(picture) << picture.error().Message();
  // The sides are swapped against the 640 x 480 that went in: the size reported is the one after
  // turning, and the variants are cut from that width.
  EXPECT_EQ(picture->size.width, 480);
  EXPECT_EQ(picture->size.height, 640);
  ASSERT_EQ(picture->files.size(), 2u);  // 480 wide: one width, JPEG and WebP
  for (const EncodedFile& file : picture->files) {
    SCOPED_TRACE(file.file.name);
    const testsupport::PictureInfo info = testsupport::ReadPicture(file.bytes);
    EXPECT_EQ(info.width, 480);
    EXPECT_EQ(info.height, 640);
    // Calling front() on an empty list would be undefined, but gtest evaluates what is streamed
    // after an expectation only when it fails, and then the list has an entry.
    EXPECT_TRUE(info.metadata.empty()) << info.metadata.front();
    // Searches the raw bytes as well, so that remains the metadata reader does not list are still
    // noticed. The first text needs its length given, because it ends in two NULs.
    for (std::string_view trace :
         {std::string_view("Exif\0\0", 6), std::string_view("EXIF"), std::string_view("PhoneCo"),
          std::string_view("ns.adobe.com"), std::string_view("GPS")}) {
      EXPECT_EQ(file.bytes.find(trace), std::string::npos) << trace;
    }
  }
  // At 480 the one width is also the widest, so the JPEG takes the main name while the WebP beside
  // it keeps the width suffix.
  EXPECT_EQ(picture->files[0].file.name, hash + ".jpg");
  EXPECT_EQ(picture->files[1].file.name, hash + "-480.webp");
  EXPECT_TRUE(picture->files[1].bytes.starts_with("RIFF"));
}

// A 64 x 48 picture of one colour, `rgb` in sRGB, made in the form `kind` names and
// encoded as JPEG ("cmyk": through libvips' CMYK profile, which the file then carries) or
// PNG ("rgb16": 16 bits a sample; "grey": one band, of rgb[0]).
std::string OneColour(const std::string& kind, std::array<double, 3> rgb) {
  VipsImage* out = nullptr;
  const bool grey = kind == "grey";
  EXPECT_EQ(vips_black(&out, 64, 48, "bands", grey ? 1 : 3, nullptr), 0);
  const vips::Image black(out);
  std::array<double, 3> zero = {0, 0, 0};
  // Computes pixel * 0 + rgb for each band, which fills the black picture with the colour. Without
  // "uchar" the result would be floating point; grey passes one band and so uses rgb[0] alone.
  EXPECT_EQ(
      vips_linear(black.get(), &out, zero.data(), rgb.data(), grey ? 1 : 3, "uchar", TRUE, nullptr),
      0);
  vips::Image pixels(out);
  // Changes no pixel, just the tag that says how the bands are to be read; the colour conversions
  // below go by it.
  EXPECT_EQ(vips_copy(pixels.get(), &out, "interpretation",
                      grey ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB, nullptr),
            0);
  pixels = vips::Image(out);
  void* data = nullptr;
  std::size_t size = 0;
  if (kind == "cmyk") {
    // The picture made here has no profile embedded, so the one to convert from is named.
    EXPECT_EQ(vips_icc_transform(pixels.get(), &out, "cmyk", "input_profile", "srgb", nullptr), 0);
    const vips::Image cmyk(out);
    EXPECT_EQ(vips_jpegsave_buffer(cmyk.get(), &data, &size, "Q", 95, nullptr), 0);
  } else {
    if (kind == "rgb16") {
      // Widens the samples to 16 bits, and the PNG saver then writes them at that depth.
      EXPECT_EQ(vips_colourspace(pixels.get(), &out, VIPS_INTERPRETATION_RGB16, nullptr), 0);
      pixels = vips::Image(out);
    }
    EXPECT_EQ(vips_pngsave_buffer(pixels.get(), &data, &size, nullptr), 0);
  }
  const vips::Buffer owned(data);
  // The string copies the bytes before `owned` goes out of scope.
  return std::string(static_cast<const char*>(data), size);
}

TEST_F(MediaTest, EveryStoredFileIsSrgbWithEightBitsASample) {
  struct Case {
    const char* kind;
    Format format;
    std::array<double, 3> rgb;
  };
  // One sample for each kind of conversion: from another colour space, from deeper samples, and
  // from one band to three.
  const Case cases[] = {
      {"cmyk", Format::Jpeg, {200, 30, 30}},
      {"rgb16", Format::Png, {200, 30, 30}},
      {"grey", Format::Png, {128, 128, 128}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string bytes = OneColour(c.kind, c.rgb);
    auto picture = Process(bytes, c.format, ContentHash(bytes));
    ASSERT_TRUE(picture) << picture.error().Message();
    for (const EncodedFile& file : picture->files) {
      SCOPED_TRACE(file.file.name);
      const testsupport::PictureInfo info = testsupport::ReadPicture(file.bytes);
      EXPECT_TRUE(info.srgb);
      // Grey has to come out with three bands too; this is an assertion because the loop below
      // indexes bandMeans up to 2.
      ASSERT_EQ(info.bandMeans.size(), 3u);
      // The colour it was, within what a CMYK round trip and lossy coding move it.
      for (std::size_t band = 0; band < 3; ++band) {
        EXPECT_NEAR(info.bandMeans[band], c.rgb[band], 20) << band;
      }
    }
  }
}

TEST_F(MediaTest, EachFormatComesInItsOwnFormatAndWebP) {
  for (const auto& [extension, format] :
       {std::pair{"png", Format::Png}, std::pair{"gif", Format::Gif},
        std::pair{"webp", Format::Webp}, std::pair{"jpg", Format::Jpeg}}) {
    SCOPED_TRACE(extension);
    const std::string bytes = testsupport::MakePicture(extension, 2000, 1000);
    auto picture = Process(bytes, format, ContentHash(bytes));
    ASSERT_TRUE(picture) << picture.error().Message();
    // StoredFiles says what to expect, so names and processing are held to the same list: at 2000
    // x 1000 that is six files, or three for WebP.
    const std::vector<StoredFile> expected = StoredFiles(ContentHash(bytes), format, 2000);
    ASSERT_EQ(picture->files.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const testsupport::PictureInfo info = testsupport::ReadPicture(picture->files[i].bytes);
      EXPECT_EQ(info.width, expected[i].width) << expected[i].name;
      // The source is twice as wide as high, so 480, 960 and 1600 give 240, 480 and 800 without
      // rounding.
      EXPECT_EQ(info.height, expected[i].width / 2) << expected[i].name;
      // The written bytes are sniffed again, so a file whose name promises one format and whose
      // content is another would be caught.
      EXPECT_EQ(SniffFormat(picture->files[i].bytes, false), expected[i].format)
          << expected[i].name;
      EXPECT_TRUE(info.metadata.empty()) << expected[i].name << " " << info.metadata.front();
      EXPECT_EQ(picture->files[i].bytes.find("EXIF"), std::string::npos) << expected[i].name;
    }
  }
}

TEST_F(MediaTest, PicturesTooLargeOrBrokenAreRefusedBeforeTheirPixels) {
  const std::string jpeg = testsupport::MakePicture("jpg", 800, 600);
  struct Case {
    const char* name;
    std::string bytes;
    Format format;
    std::string_view message;
  };
  // Each of the first two breaks one limit alone: 8000 x 8000 is 64 million pixels with sides
  // under 16,384, while 20,000 x 10 is a mere 200,000 pixels with one side too long.
  const Case cases[] = {
      {"64 megapixels promised by a PNG header", testsupport::PngHeaderOnly(8000, 8000),
       Format::Png, "Картинка больше 50 мегапикселей"},
      {"a side of 20,000 pixels", testsupport::PngHeaderOnly(20000, 10), Format::Png,
       "Сторона картинки больше 16 384 пикселей"},
      {"a JPEG cut in half", jpeg.substr(0, jpeg.size() / 2), Format::Jpeg,
       "Картинку не удалось прочитать"},
      {"a signature and nothing else", "\xFF\xD8\xFF\xE0", Format::Jpeg,
       "Картинку не удалось прочитать"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto picture = Process(c.bytes, c.format, ContentHash(c.bytes));
    ASSERT_FALSE(picture);
    EXPECT_EQ(picture.error().Status(), 422);
    // Compares just the beginning, so a message may go on with details without breaking the test.
    EXPECT_TRUE(picture.error().Message().starts_with(c.message)) << picture.error().Message();
  }
}

// A media row without any file behind it. The hash is taken from the type's text, which gives each
// type a valid hash of its own that is the same on every run.
models::Media Stored(std::string_view type, int width, int height) {
  return {.ID = 1,
          .Hash = ContentHash(type),
          .Name = "a",
          .Type = std::string(type),
          .Width = width,
          .Height = height,
          .Bytes = 1,
          .CreatedAt = {}};
}

TEST_F(MediaTest, StoredPicturesGetTheirVariantsInThePage) {
  const models::Media jpeg = Stored("image/jpeg", 4000, 3000);
  const models::Media webp = Stored("image/webp", 700, 350);
  const Pictures pictures{{jpeg.Hash, jpeg}, {webp.Hash, webp}};
  const std::string j = "/media/" + jpeg.Hash;
  const std::string w = "/media/" + webp.Hash;
  const std::string sizes = " sizes=\"(min-width: 960px) 680px, 100vw\"";
  // A 4000-pixel picture is stored at 1600 at most, so the bare name stands for 1600w; in the WebP
  // set below the same width is spelled out in the name.
  const std::string jpegSet = j + "-480.jpg 480w, " + j + "-960.jpg 960w, " + j + ".jpg 1600w";
  const std::string webpSet =
      j + "-480.webp 480w, " + j + "-960.webp 960w, " + j + "-1600.webp 1600w";
  // An empty second text means the markup must come back unchanged. The JPEG gets a <picture>
  // around it with WebP offered first, and 1200 as height from 3000 * 1600 / 4000. The WebP needs
  // no wrapper, its own set being WebP already; the author's width, loading, quotes and letter
  // case are kept, and no height is added beside the author's width.
  const std::pair<std::string, std::string> cases[] = {
      {"<p><img src=\"" + j + ".jpg\" alt=\"схема\" /></p>",
       "<p><picture><source type=\"image/webp\" srcset=\"" + webpSet + "\"" + sizes +
           "><img src=\"" + j + ".jpg\" alt=\"схема\" srcset=\"" + jpegSet + "\"" + sizes +
           " width=\"1600\" height=\"1200\" loading=\"lazy\" decoding=\"async\"></picture></p>"},
      {"<IMG SRC='" + w + ".webp' width=300 loading=eager>",
       "<IMG SRC='" + w + ".webp' width=300 loading=eager srcset=\"" + w + "-480.webp 480w, " + w +
           ".webp 700w\"" + sizes + " decoding=\"async\">"},
      // Left as written: the author's own srcset, a picture not stored, a variant's
      // address, a comment, a script.
      {"<img srcset=\"a.jpg 1x\" src=\"" + j + ".jpg\">", ""},
      {"<img src=\"/media/" + ContentHash("gone") + ".png\">", ""},
      {"<img src=\"" + j + "-480.jpg\">", ""},
      {"<!-- <img src=\"" + j + ".jpg\"> -->", ""},
      {"<script>let s = '<img src=\"" + j + ".jpg\">';</script>", ""},
      {"<img src=\"" + j + ".png\">", ""},  // the stored type is JPEG
  };
  for (const auto& [html, expected] : cases) {
    SCOPED_TRACE(html);
    EXPECT_EQ(Responsive(html, pictures, true), expected.empty() ? html : expected);
  }
  // Hashes come in the order of first appearance, the repeated JPEG once, and the address outside
  // /media/ is left out.
  EXPECT_EQ(NamedPictures("<img src=\"" + j + ".jpg\"><img src='" + w + ".webp'><img src=\"" + j +
                          ".jpg\"><img src=\"/img/a.png\">"),
            (std::vector<std::string>{jpeg.Hash, webp.Hash}));
  // The title ends up inside a quoted attribute, so quotes and angle brackets must be escaped, or
  // they would end the attribute or open a tag.
  const std::string cover = CoverPicture(j + ".jpg", "A \"quoted\" <title>", pictures);
  EXPECT_NE(cover.find("alt=\"A &quot;quoted&quot; &lt;title&gt;\""), std::string::npos) << cover;
  // Unlike the pictures in the text above, the cover carries no loading attribute.
  EXPECT_EQ(cover.find("loading="), std::string::npos) << cover;
  EXPECT_NE(cover.find("decoding=\"async\""), std::string::npos) << cover;
  // With no stored picture behind the address the result is empty, which a caller can test for.
  EXPECT_EQ(CoverPicture("/img/cover.png", "x", pictures), "");
}

TEST_F(MediaTest, TheProcessorRefusesWhatItHasNoRoomFor) {
  // Room for one running job and one waiting, so two held jobs fill it and the third must be
  // refused.
  Processor processor(1, 1);
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  std::atomic<int> ran{0};
  // Occupies its place until `release` is set, which makes the full state certain instead of a
  // matter of timing. `ran` is atomic because jobs add to it on the processor's thread while the
  // test reads it.
  auto held = [&] {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return release; });
    ++ran;
  };
  ASSERT_TRUE(processor.TryPost(held));   // running
  ASSERT_TRUE(processor.TryPost(held));   // waiting
  EXPECT_FALSE(processor.TryPost(held));  // no room
  // Run must refuse at once as well: if it waited for room here, the test would hang, since
  // `release` is set further down.
  EXPECT_FALSE(processor.Run([] {}));
  {
    // Set under the mutex, so the change cannot fall between a waiter's check of `release` and its
    // going to sleep, where the notification would be missed.
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  // Room again once the two held jobs are done.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool done = false;
  // A place frees up some time after the release, so refused calls are repeated; the deadline
  // turns a processor that stays full into a failure instead of an endless loop.
  while (!(done = processor.Run([&] { ++ran; })) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_TRUE(done);
  // Two held jobs and the one Run accepted make 3; a refused job that ran after all would push the
  // count higher.
  EXPECT_EQ(ran.load(), 3);
}

}  // namespace
}  // namespace media
