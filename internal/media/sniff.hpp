// What uploaded bytes are, decided from the bytes alone.
#pragma once

#include <optional>
#include <string_view>

#include "internal/media/media.hpp"

namespace media {

// The picture format whose signature `bytes` begin with: JPEG (FF D8 FF), PNG (its
// eight-byte signature), GIF (GIF87a, GIF89a), WebP (a RIFF file of form WEBP), AVIF (an
// ISO media file whose ftyp box names the brand avif or avis). nullopt for anything else,
// SVG, HTML and PDF included. AVIF is recognised only when `avif` says this libvips
// reads it.
std::optional<Format> SniffFormat(std::string_view bytes, bool avif) noexcept;

// Whether picture bytes, which SniffFormat found to be `format`, also carry what a
// browser, a PDF reader or a script engine would act on, as polyglot files do to get
// past a check like SniffFormat: a PDF header (readers look past the first byte), or
// markup that starts a page or a script (<html, <body, <script, <svg, <iframe, <object,
// <embed, <!doctype, <?php), in any letter case, in the headers, the metadata, the
// comments or after the picture's end. The compressed pixels (CodedData) are passed
// over: they are noise in which such text turns up by chance, and decoding makes
// pixels of whatever they hold. Metadata packets (XMP's <?xpacket and <x:xmpmeta) are
// not markup of that kind. Scans every other byte once.
bool CarriesOtherDocument(std::string_view bytes, Format format);

}  // namespace media
