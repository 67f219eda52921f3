// Content types of static files: by file extension, else by sniffing the content.
#pragma once

#include <string_view>

namespace http::static_files {

// The type for a file name's extension (case-insensitive, without the dot),
// text types with "; charset=utf-8"; empty when the table lacks the extension.
std::string_view MimeTypeForExtension(std::string_view extension) noexcept;

// The type of content that starts with `head` (its first 512 bytes are
// enough), following the WHATWG MIME Sniffing rules for HTML, XML, PDF,
// PostScript, byte-order marks, images, audio and video, fonts and archives;
// otherwise "text/plain; charset=utf-8" unless a binary byte shows up, then
// "application/octet-stream".
std::string_view SniffMimeType(std::string_view head) noexcept;

// The extension-based type of `file_name`, or the sniffed type of `content`.
std::string_view ContentTypeFor(std::string_view file_name, std::string_view content) noexcept;

// Whether content of `type` gets smaller when compressed: text, JSON, XML
// (SVG included), JavaScript and the bitmap formats ico and bmp; never the
// images, fonts, media and archives that are compressed already.
bool IsCompressible(std::string_view type) noexcept;

}  // namespace http::static_files
