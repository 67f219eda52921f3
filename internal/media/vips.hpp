// libvips behind owning handles: the one place that includes its C header.
#pragma once

#include <memory>
#include <string>

#include <vips/vips.h>

#include "lib/error/error.hpp"

namespace media::vips {

struct ImageDeleter {
  void operator()(VipsImage* image) const noexcept { g_object_unref(image); }
};
// Memory that libvips allocated with g_malloc (an encoded file).
struct BufferDeleter {
  void operator()(void* data) const noexcept { g_free(data); }
};

using Image = std::unique_ptr<VipsImage, ImageDeleter>;
using Buffer = std::unique_ptr<void, BufferDeleter>;

// Starts libvips once for the process, the first call from any thread, and
// locks it down for uploaded bytes: every operation marked untrusted and every
// loader but those of JPEG, PNG, GIF, WebP and HEIF/AVIF is blocked; the
// operation cache is off (nothing is kept between pictures), each pipeline
// runs on the calling thread alone, and its warnings are not printed. Later
// calls return the first outcome.
error::Result<void> Start();

// `what` and libvips' messages since the last call (the failure it just
// reported), which leaves its error buffer empty.
error::Error Failure(const std::string& what);

}  // namespace media::vips
