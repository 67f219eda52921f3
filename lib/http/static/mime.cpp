// The extension table and a compact form of the WHATWG sniffing table.
#include "lib/http/static/mime.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "lib/text/ascii.hpp"

namespace http::static_files {
namespace {

// Picks a Content-Type from the file name when its extension is in a sorted table, and otherwise
// from the first bytes of the content. Sniffing goes from the specific to the general: markup
// after leading whitespace, then fixed signatures, MP4 and RAR, and last a scan for binary bytes
// that decides between the two fallback types here. The order matters, since many signatures
// contain bytes the final scan would call binary. There is no mutable state, and the returned
// types are views of string literals, so they stay valid for the whole program.
constexpr std::string_view kText = "text/plain; charset=utf-8";
constexpr std::string_view kBinary = "application/octet-stream";

// Sorted by extension for the binary search below.
constexpr std::array<std::pair<std::string_view, std::string_view>, 45> kByExtension{{
    {"aac", "audio/aac"},
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    {"css", "text/css; charset=utf-8"},
    {"csv", "text/csv; charset=utf-8"},
    {"gif", "image/gif"},
    {"gz", "application/gzip"},
    {"htm", "text/html; charset=utf-8"},
    {"html", "text/html; charset=utf-8"},
    {"ico", "image/x-icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript; charset=utf-8"},
    {"json", "application/json"},
    {"jsonld", "application/ld+json"},
    {"m4a", "audio/mp4"},
    {"map", "application/json"},
    {"md", "text/markdown; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"opus", "audio/ogg"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"rss", "application/rss+xml"},
    {"svg", "image/svg+xml"},
    {"tar", "application/x-tar"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain; charset=utf-8"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"webm", "video/webm"},
    {"webmanifest", "application/manifest+json"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xhtml", "application/xhtml+xml"},
    {"xml", "text/xml; charset=utf-8"},
    {"xsl", "text/xml; charset=utf-8"},
    {"yaml", "text/yaml; charset=utf-8"},
    {"zip", "application/zip"},
}};

// An entry added out of order stops the build here; at run time the binary search would silently
// miss some extensions. The order is bytewise, so "js" comes before "json" and "json" before
// "jsonld".
static_assert(std::ranges::is_sorted(kByExtension, {},
                                     &std::pair<std::string_view, std::string_view>::first));

bool IsWhitespace(unsigned char c) noexcept {
  // Vertical tab (0x0B) is left out on purpose of the set: IsBinaryByte counts it as binary.
  return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

// A tag-terminating byte ends an HTML signature: a blank or ">".
bool IsTagTerminator(unsigned char c) noexcept { return c == 0x20 || c == 0x3E; }

// A byte that never occurs in text.
bool IsBinaryByte(unsigned char c) noexcept {
  // Tab, line feed, form feed, carriage return and escape (0x1B) pass as text. So do all bytes
  // from 0x80 up, which keeps UTF-8 text from being called binary.
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

bool StartsWith(std::string_view data, std::string_view prefix) noexcept {
  // substr shortens the piece when `data` is too short, which then compares unequal, so no length
  // check is needed.
  return data.substr(0, prefix.size()) == prefix;
}

// Matches `pattern` at `at`, where "?" in `pattern` stands for any byte.
bool MatchesMasked(std::string_view data, std::size_t at, std::string_view pattern) noexcept {
  // Keeps data[at + i] within bounds; content shorter than the pattern is no match.
  if (data.size() < at + pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '?' && pattern[i] != data[at + i]) return false;
  }
  return true;
}

// Signatures whose letters are matched case-insensitively after leading
// whitespace and must be followed by a tag-terminating byte.
constexpr std::array<std::string_view, 17> kHtmlSignatures{"<!doctype html",
                                                           "<html",
                                                           "<head",
                                                           "<script",
                                                           "<iframe",
                                                           "<h1",
                                                           "<div",
                                                           "<font",
                                                           "<table",
                                                           "<a",
                                                           "<style",
                                                           "<title",
                                                           "<b",
                                                           "<body",
                                                           "<br",
                                                           "<p",
                                                           "<!--"};

bool LooksLikeHtml(std::string_view data) noexcept {
  for (std::string_view signature : kHtmlSignatures) {
    // One byte must follow the signature, so equal length is not enough: "<html" alone is no
    // match.
    if (data.size() <= signature.size()) continue;
    bool match = true;
    // Only the data is lowered, so the signatures in the table must be written in lower case.
    for (std::size_t i = 0; i < signature.size() && match; ++i)
      match = text::ToLower(data[i]) == signature[i];
    // Because of the terminator the order of the table does not matter: "<body>" fails "<b" on the
    // "o" and is matched later by "<body".
    if (match && IsTagTerminator(static_cast<unsigned char>(data[signature.size()]))) return true;
  }
  return false;
}

// An ISO base media file whose major or compatible brands include "mp4".
bool LooksLikeMp4(std::string_view data) noexcept {
  // The smallest header is 12 bytes: a 4-byte size, "ftyp" and the 4-byte major brand.
  if (data.size() < 12) return false;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
  // The size is big-endian: 00 00 00 18 gives 24. The top byte is widened before the shift, since
  // as an int a value of 0x80 or more would turn negative.
  const std::size_t box_size =
      (std::size_t{byte(0)} << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
  // The whole box must lie within the data, so the brand loop below needs no further bounds check.
  if (box_size < 12 || box_size % 4 != 0 || data.size() < box_size) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  if (data.substr(8, 3) == "mp4") return true;
  // Bytes 12 to 15 hold the minor version, not a brand, so the compatible brands start at 16. A
  // box of 24 bytes has them at 16 and 20. The fourth byte is not compared, so "mp41" and "mp42"
  // both match.
  for (std::size_t at = 16; at + 3 <= box_size; at += 4) {
    if (data.substr(at, 3) == "mp4") return true;
  }
  return false;
}

// The pattern is matched from byte 0. One that contains NUL bytes needs an explicit length: built
// from the bare literal, a view would end at the first NUL, and an empty pattern matches
// everything.
struct Signature {
  std::string_view pattern;  // "?" matches any byte
  std::string_view type;
};

// Exact-prefix signatures, in the order of the standard's tables.
constexpr std::array<Signature, 27> kSignatures{{
    {"%PDF-", "application/pdf"},
    {"%!PS-Adobe-", "application/postscript"},
    {"\xFE\xFF", "text/plain; charset=utf-16be"},
    {"\xFF\xFE", "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF", "text/plain; charset=utf-8"},
    {std::string_view("\x00\x00\x01\x00", 4), "image/x-icon"},
    {std::string_view("\x00\x00\x02\x00", 4), "image/x-icon"},
    {"BM", "image/bmp"},
    {"GIF87a", "image/gif"},
    {"GIF89a", "image/gif"},
    {"RIFF????WEBPVP", "image/webp"},
    {"\x89PNG\x0D\x0A\x1A\x0A", "image/png"},
    {"\xFF\xD8\xFF", "image/jpeg"},
    {"\x1A\x45\xDF\xA3", "video/webm"},
    {"FORM????AIFF", "audio/aiff"},
    {"ID3", "audio/mpeg"},
    {std::string_view("OggS\x00", 5), "application/ogg"},
    {std::string_view("MThd\x00\x00\x00\x06", 8), "audio/midi"},
    {"RIFF????AVI ", "video/avi"},
    {"RIFF????WAVE", "audio/wave"},
    {"OTTO", "font/otf"},
    {std::string_view("\x00\x01\x00\x00", 4), "font/ttf"},
    {"wOFF", "font/woff"},
    {"wOF2", "font/woff2"},
    {"\x1F\x8B\x08", "application/x-gzip"},
    {"PK\x03\x04", "application/zip"},
    {std::string_view("\x00\x61\x73\x6D", 4), "application/wasm"},
}};

}  // namespace

std::string_view MimeTypeForExtension(std::string_view extension) noexcept {
  // 16 is the size of the buffer below; the longest extension in the table, "webmanifest", has 11
  // letters.
  if (extension.empty() || extension.size() > 16) return {};
  char lowered[16];
  for (std::size_t i = 0; i < extension.size(); ++i) lowered[i] = text::ToLower(extension[i]);
  const std::string_view key(lowered, extension.size());
  auto it = std::ranges::lower_bound(kByExtension, key, {},
                                     &std::pair<std::string_view, std::string_view>::first);
  // lower_bound gives the first entry not less than the key, so equality must still be checked:
  // "jso" lands on "json".
  return it != kByExtension.end() && it->first == key ? it->second : std::string_view{};
}

std::string_view SniffMimeType(std::string_view head) noexcept {
  const std::string_view data = head.substr(0, 512);

  // Whitespace is skipped for the HTML and XML checks only; the signatures below must stand at the
  // very first byte.
  std::size_t skip = 0;
  while (skip < data.size() && IsWhitespace(static_cast<unsigned char>(data[skip]))) ++skip;
  const std::string_view trimmed = data.substr(skip);
  if (LooksLikeHtml(trimmed)) return "text/html; charset=utf-8";
  if (StartsWith(trimmed, "<?xml")) return "text/xml; charset=utf-8";

  // Must come before the binary scan: UTF-16 text after its byte-order mark usually holds NUL
  // bytes and would end up as binary.
  for (const Signature& signature : kSignatures) {
    if (MatchesMasked(data, 0, signature.pattern)) return signature.type;
  }
  if (LooksLikeMp4(data)) return "video/mp4";
  if (StartsWith(data, "Rar!\x1A\x07")) return "application/x-rar-compressed";

  // Empty content never enters the loop and is plain text.
  for (char c : data) {
    if (IsBinaryByte(static_cast<unsigned char>(c))) return kBinary;
  }
  return kText;
}

std::string_view ContentTypeFor(std::string_view file_name, std::string_view content) noexcept {
  // The dot is searched in the last segment only, so in "/dir.v2/README" the dot of the directory
  // is not taken for an extension.
  const std::size_t slash = file_name.find_last_of('/');
  const std::string_view base =
      slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  const std::size_t dot = base.find_last_of('.');
  if (dot != std::string_view::npos) {
    // The last dot counts: "a.tar.gz" is looked up as "gz". A name ending in a dot gives an empty
    // extension and goes on to sniffing.
    std::string_view type = MimeTypeForExtension(base.substr(dot + 1));
    if (!type.empty()) return type;
  }
  return SniffMimeType(content);
}

bool IsCompressible(std::string_view type) noexcept {
  // Cuts off parameters such as the charset; without a ";" find returns npos and the whole type is
  // kept.
  const std::string_view essence = type.substr(0, type.find(';'));
  // The suffix tests also cover "application/ld+json" and "image/svg+xml".
  return essence.starts_with("text/") || essence.ends_with("json") || essence.ends_with("xml") ||
         essence == "application/javascript" || essence == "image/x-icon" || essence == "image/bmp";
}

}  // namespace http::static_files
