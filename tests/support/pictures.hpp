// Pictures made in the test itself with libvips, so no binary needs to be committed, and a
// phone's metadata (EXIF with GPS, XMP) written into a JPEG by hand.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// A `width` x `height` picture (a colour gradient with a bright square off-centre, so the
// encoders have work to do and a turn shows), encoded as `extension`: "jpg", "png", "gif",
// "webp" or "avif"; "noise.png" is grey noise, which stays about one byte a pixel. Throws
// when libvips cannot.
std::string MakePicture(const std::string& extension, int width, int height);

// What a phone writes: an EXIF segment with the camera's make ("PhoneCo"), the
// orientation and a GPS position (55°45'21.34" N, 37°37'12.34" E), and an XMP segment
// with the same position, put into `jpeg` after its SOI (and JFIF) segment.
std::string WithPhoneMetadata(const std::string& jpeg, int orientation);

// A PNG of `width` x `height` grey pixels whose one compressed row is repeated by the
// header's claim alone: the bytes of a decompression bomb, a few dozen of them.
std::string PngHeaderOnly(int width, int height);

// The size and the metadata fields libvips reads from `bytes` (EXIF, XMP, IPTC, ICC and
// comment fields: those a published file must not carry), and how its pixels are kept.
struct PictureInfo {
  int width = 0;
  int height = 0;
  std::vector<std::string> metadata;
  bool srgb = false;              // interpreted as sRGB with 8 bits a sample
  std::vector<double> bandMeans;  // the mean of each band, 0 to 255 in 8 bits
};
PictureInfo ReadPicture(const std::string& bytes);

}  // namespace testsupport
