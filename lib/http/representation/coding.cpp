// zlib, libbrotli and libzstd, each called once per body; every return value checked here.
#include "lib/http/representation/coding.hpp"

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "lib/http/representation/arena.hpp"
#include "lib/posix/usable_cores.hpp"

namespace http::representation {
namespace {

// Levels: a page is compressed when it is built, while its first reader
// waits. For a 9 KB article page these cost about 45, 70 and 17 us of CPU on
// one idle core (gzip, br, zstd; BM_CompressDemoArticle in bench/render.cpp),
// half as much again when every core compresses. Past them the time grows
// much faster than the bytes shrink: br 6-9 saves 1 % for up to twice the
// time, zstd 6 saves 3-5 % for twice the time. zstd goes only to clients that
// do not take br, so its default level serves.
constexpr int kGzipLevel = 6;
constexpr int kBrotliQuality = 5;
constexpr int kBrotliWindow = 22;
constexpr int kZstdLevel = 3;

// What a workspace may keep between compressions: enough for pages of a few
// hundred KB; a larger body's memory is given back after it.
constexpr std::size_t kKeptBytes = 2 * 1024 * 1024;

// The states and memory of one compression at a time, kept for the next one:
// made anew per body they cost about a megabyte of allocation and clearing
// each, in some thirty mallocs that the blocking threads contend for.
class Workspace {
 public:
  Workspace() {
    // 15 window bits plus 16: a gzip wrapper instead of zlib's own.
    gzipReady_ =
        deflateInit2(&gzip_, kGzipLevel, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Workspace() {
    if (gzipReady_) deflateEnd(&gzip_);
  }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  error::Result<std::string> Gzip(std::string_view input);
  error::Result<std::string> Brotli(std::string_view input);
  error::Result<std::string> Zstd(std::string_view input);

  // Lets go of what a large body made it hold beyond kKeptBytes.
  void Trim() noexcept {
    if (output_.capacity > kKeptBytes) output_ = {};
    if (zstd_ && ZSTD_sizeof_CCtx(zstd_.get()) > kKeptBytes) zstd_.reset();
  }

 private:
  // Uninitialised bytes for a compressor's output; the result is copied out
  // at its exact size.
  struct Output {
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;
  };
  char* OutputOf(std::size_t size) {
    if (output_.capacity < size) output_ = {std::unique_ptr<char[]>(new char[size]), size};
    return output_.bytes.get();
  }

  z_stream gzip_{};
  bool gzipReady_ = false;
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> zstd_{nullptr, ZSTD_freeCCtx};
  Arena brotli_{kKeptBytes};
  Output output_;
};

error::Result<std::string> Workspace::Gzip(std::string_view input) {
  if (!gzipReady_ || deflateReset(&gzip_) != Z_OK) {
    return error::Fail("gzip: cannot start the compressor");
  }
  const std::size_t bound = deflateBound(&gzip_, static_cast<uLong>(input.size()));
  char* out = OutputOf(bound);
  gzip_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  gzip_.avail_in = static_cast<uInt>(input.size());
  gzip_.next_out = reinterpret_cast<Bytef*>(out);
  gzip_.avail_out = static_cast<uInt>(bound);
  if (deflate(&gzip_, Z_FINISH) != Z_STREAM_END) return error::Fail("gzip: compression failed");
  return std::string(out, gzip_.total_out);
}

error::Result<std::string> Workspace::Brotli(std::string_view input) {
  const std::size_t bound = BrotliEncoderMaxCompressedSize(input.size());
  if (bound == 0) return error::Fail("br: input too large");
  char* out = OutputOf(bound);
  struct Round {
    Arena& arena;
    BrotliEncoderState* state;
    ~Round() {
      if (state != nullptr) BrotliEncoderDestroyInstance(state);
      arena.Reset();
    }
  } round{
      brotli_,
      BrotliEncoderCreateInstance(
          [](void* arena, std::size_t size) { return static_cast<Arena*>(arena)->Allocate(size); },
          [](void* arena, void* pointer) { static_cast<Arena*>(arena)->Free(pointer); }, &brotli_)};
  if (round.state == nullptr) return error::Fail("br: cannot start the compressor");
  // A window no larger than the input: the encoder's tables scale with it.
  int window = BROTLI_MIN_WINDOW_BITS;
  while (window < kBrotliWindow && (std::size_t{1} << window) < input.size() + 16) ++window;
  BrotliEncoderSetParameter(round.state, BROTLI_PARAM_QUALITY, kBrotliQuality);
  BrotliEncoderSetParameter(round.state, BROTLI_PARAM_LGWIN, static_cast<std::uint32_t>(window));
  BrotliEncoderSetParameter(round.state, BROTLI_PARAM_MODE, BROTLI_MODE_TEXT);
  BrotliEncoderSetParameter(
      round.state, BROTLI_PARAM_SIZE_HINT,
      static_cast<std::uint32_t>(std::min<std::size_t>(input.size(), 1u << 30)));
  std::size_t availableIn = input.size();
  const auto* nextIn = reinterpret_cast<const std::uint8_t*>(input.data());
  std::size_t availableOut = bound;
  auto* nextOut = reinterpret_cast<std::uint8_t*>(out);
  if (!BrotliEncoderCompressStream(round.state, BROTLI_OPERATION_FINISH, &availableIn, &nextIn,
                                   &availableOut, &nextOut, nullptr) ||
      !BrotliEncoderIsFinished(round.state)) {
    return error::Fail("br: compression failed");
  }
  return std::string(out, bound - availableOut);
}

error::Result<std::string> Workspace::Zstd(std::string_view input) {
  if (!zstd_) zstd_.reset(ZSTD_createCCtx());
  if (!zstd_) return error::Fail("zstd: cannot start the compressor");
  const std::size_t bound = ZSTD_compressBound(input.size());
  char* out = OutputOf(bound);
  const std::size_t size =
      ZSTD_compressCCtx(zstd_.get(), out, bound, input.data(), input.size(), kZstdLevel);
  if (ZSTD_isError(size)) return error::Fail(std::string("zstd: ") + ZSTD_getErrorName(size));
  return std::string(out, size);
}

// Idle workspaces, at most one per usable core: more compressions than cores
// at once gain nothing, and those beyond the kept ones make a workspace of
// their own and drop it after.
class Workspaces {
 public:
  std::unique_ptr<Workspace> Take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        std::unique_ptr<Workspace> workspace = std::move(idle_.back());
        idle_.pop_back();
        return workspace;
      }
    }
    return std::make_unique<Workspace>();
  }
  void Give(std::unique_ptr<Workspace> workspace) {
    workspace->Trim();
    std::lock_guard lock(mutex_);
    if (idle_.size() < kept_) idle_.push_back(std::move(workspace));
  }

 private:
  const std::size_t kept_ = posix::UsableCores();
  std::mutex mutex_;
  std::vector<std::unique_ptr<Workspace>> idle_;
};

Workspaces& Idle() {
  static Workspaces* workspaces = new Workspaces;  // never destroyed: used until exit
  return *workspaces;
}

}  // namespace

std::string_view CodingName(Coding coding) noexcept {
  switch (coding) {
    case Coding::Identity: return "identity";
    case Coding::Gzip: return "gzip";
    case Coding::Brotli: return "br";
    case Coding::Zstd: return "zstd";
  }
  return "identity";
}

error::Result<std::string> Compress(Coding coding, std::string_view input) {
  if (coding == Coding::Identity) return std::string(input);
  std::unique_ptr<Workspace> workspace = Idle().Take();
  error::Result<std::string> out = error::Fail("unknown coding");
  switch (coding) {
    case Coding::Identity: break;
    case Coding::Gzip: out = workspace->Gzip(input); break;
    case Coding::Brotli: out = workspace->Brotli(input); break;
    case Coding::Zstd: out = workspace->Zstd(input); break;
  }
  Idle().Give(std::move(workspace));
  return out;
}

}  // namespace http::representation
