#include "internal/media/vips.hpp"

#include <vips/vector.h>
#include <array>
#include <mutex>
#include <string_view>

namespace media::vips {
namespace {

// The loaders uploaded bytes may reach, by their class names; the media code
// calls each by name after the bytes' signature chose it.
constexpr std::array<const char*, 5> kAllowedLoaders = {
    "VipsForeignLoadJpegBuffer", "VipsForeignLoadPngBuffer", "VipsForeignLoadNsgifBuffer",
    "VipsForeignLoadWebpBuffer", "VipsForeignLoadHeifBuffer"};

error::Result<void> StartOnce() {
  if (VIPS_INIT("blog") != 0) return error::Fail(Failure("media: libvips does not start"));
  // ImageMagick, Poppler, librsvg, OpenSlide and the other loaders that read
  // documents and exotic formats are marked untrusted: blocked first, then
  // every loader, then the allowed few opened again (the block follows the
  // class tree, so the order matters).
  vips_block_untrusted_set(TRUE);
  vips_operation_block_set("VipsForeignLoad", TRUE);
  for (const char* loader : kAllowedLoaders) vips_operation_block_set(loader, FALSE);
  // A cached operation would keep a picture's pixels after its upload is done.
  vips_cache_set_max(0);
  vips_cache_set_max_mem(0);
  // The workers of media::Processor are the parallelism: one thread each.
  vips_concurrency_set(1);
  // No machine code generated at run time (Orc's vector paths): the service
  // unit forbids memory that is both writable and executable, and the plain C
  // paths keep a 12-megapixel photo well inside its time budget.
  vips_vector_set_enabled(FALSE);
  // Its warnings (a truncated tile, an ignored colour profile) would land on
  // standard error for every odd upload; the upload's answer says what counts.
  g_log_set_handler(
      "VIPS", G_LOG_LEVEL_WARNING, [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {},
      nullptr);
  return {};
}

}  // namespace

error::Result<void> Start() {
  static std::once_flag once;
  static error::Result<void> started;
  std::call_once(once, [] { started = StartOnce(); });
  return started;
}

error::Error Failure(const std::string& what) {
  // Taken and cleared in one step under libvips' own lock: the buffer is shared
  // by every thread.
  const std::unique_ptr<char, BufferDeleter> copy(vips_error_buffer_copy());
  std::string_view detail = copy ? std::string_view(copy.get()) : std::string_view();
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) {
    detail.remove_suffix(1);
  }
  std::string message = what;
  if (!detail.empty()) message.append(": ").append(detail);
  return error::Error(std::move(message));
}

}  // namespace media::vips
