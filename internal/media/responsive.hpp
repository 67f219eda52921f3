// The markup that lets a reader's browser pick a picture's variant: srcset, sizes, width and
// height (no layout shift), lazy loading and asynchronous decoding. Applied when a page's
// view data is built, never per request.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/models/media.hpp"
#include "lib/context/context.hpp"
#include "lib/error/error.hpp"

namespace interfaces {
class IMediaRepository;
}

namespace media {

// How wide an article's pictures show: the text column on a wide screen, the
// screen on a narrow one.
inline constexpr std::string_view kArticleSizes = "(min-width: 960px) 680px, 100vw";

// The stored pictures a page names, by hash.
using Pictures = std::map<std::string, models::Media, std::less<>>;

// The hashes of the main picture addresses (see ParseMainAddress) that the src of an
// <img> in `html` names, each once, in order; at most `limit`.
std::vector<std::string> NamedPictures(std::string_view html, std::size_t limit = 64);

// The records of `hashes` that are stored; a hash without a row is left out (a picture
// deleted since the text was written shows as the author left it).
error::Result<Pictures> ReadPictures(const interfaces::IMediaRepository& repository,
                                     const context::Context& ctx,
                                     const std::vector<std::string>& hashes);

// `html` with every <img> whose src is the main address of one of `pictures`, and that
// has no srcset of its own, given the srcset of its variants in its own format, sizes,
// width and height (those of the main file, unless the tag has its own), decoding="async"
// and, when `lazy`, loading="lazy" (unless it says otherwise). A picture stored in
// another format than WebP is wrapped in a <picture> whose <source> offers its WebP
// variants first. Everything else, comments, scripts and styles included, is copied
// as it is.
std::string Responsive(std::string_view html, const Pictures& pictures, bool lazy);

// The <img> of an article's cover (`address`, with `alt`), made responsive like the
// text's pictures but never lazy: it is the first thing the page shows. Empty when
// `address` is not a stored picture.
std::string CoverPicture(std::string_view address, std::string_view alt, const Pictures& pictures);

}  // namespace media
