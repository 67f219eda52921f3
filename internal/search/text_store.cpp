// Splitting texts into pieces, the dictionary, and zstd's calls with one context per thread.
#include "internal/search/text_store.hpp"

#include <zdict.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>

namespace search {
namespace {

// Cuts texts into pieces, packs them with zstd and unpacks only those a read touches. Added texts
// wait unpacked until there are two megabytes of them or Settle is called; PackWaiting then tries
// once to train a dictionary and packs them, and from then on Add packs at once. Since no piece is
// packed before that moment, all of them share one dictionary or have none, which Read relies on.
// Removal only counts garbage, and Settle rewrites the blocks when there is too much of it.
constexpr std::size_t kPieceBytes = 1024;
constexpr std::size_t kBlockBytes = 1 << 20;
// Text gathered to train the dictionary on, and the least that makes one worth it.
constexpr std::size_t kTrainingBytes = 2 << 20;
constexpr std::size_t kLeastTrainingBytes = 256 << 10;
constexpr std::size_t kDictionaryBytes = 64 << 10;
// Level 3 with the dictionary packs to about 0.39 of the text at about 130 MB/s;
// level 1 packs no faster there and worse.
constexpr int kLevel = 3;
constexpr std::uint32_t kWaiting = 0xFFFFFFFF;

struct CompressionContext {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ~CompressionContext() { ZSTD_freeCCtx(context); }
};
struct DecompressionContext {
  ZSTD_DCtx* context = ZSTD_createDCtx();
  ~DecompressionContext() { ZSTD_freeDCtx(context); }
};

// The end of the piece that starts at `start`: at most kPieceBytes on, after
// the last blank of its final quarter, or else at a character boundary.
std::size_t PieceEnd(std::string_view text, std::size_t start) {
  std::size_t end = std::min(text.size(), start + kPieceBytes);
  if (end == text.size()) return end;
  const std::size_t blank = text.rfind(' ', end - 1);
  // With start 0, a blank at 1000 ends the piece at 1001, while one at 700 lies before 768 and
  // would make the piece too short. The end then steps back over UTF-8 continuation bytes, staying
  // past start so that callers always advance.
  if (blank != std::string_view::npos && blank >= start + kPieceBytes * 3 / 4) return blank + 1;
  while (end > start + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

}  // namespace

struct TextStore::Zstd {
  ZSTD_CDict* compression = nullptr;
  ZSTD_DDict* decompression = nullptr;
  ~Zstd() {
    ZSTD_freeCDict(compression);
    ZSTD_freeDDict(decompression);
  }
};

TextStore::TextStore() : zstd_(std::make_unique<Zstd>()) {}
TextStore::~TextStore() = default;

TextStore::Id TextStore::Add(std::string_view text) {
  const auto id = static_cast<Id>(texts_.size());
  // The length is recorded at once, so Size answers for a text that still waits.
  texts_.push_back(
      {static_cast<std::uint32_t>(pieces_.size()), 0, static_cast<std::uint32_t>(text.size())});
  if (!trained_) {
    waiting_.emplace_back(id, std::string(text));
    waitingBytes_ += text.size();
    if (waitingBytes_ >= kTrainingBytes) PackWaiting();
    return id;
  }
  Pack(id, text);
  return id;
}

void TextStore::Pack(Id id, std::string_view text) {
  thread_local CompressionContext cctx;
  thread_local std::string buffer;
  Text& entry = texts_[id];
  entry.firstPiece = static_cast<std::uint32_t>(pieces_.size());
  entry.pieces = 0;
  ZSTD_CCtx* context = cctx.context;
  // The context outlives this call and may serve another store on the same thread, so the reset
  // drops the settings and the dictionary left in it.
  ZSTD_CCtx_reset(context, ZSTD_reset_session_and_parameters);
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, kLevel);
  // Sizes are known from the pieces, and every piece uses the one dictionary.
  ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 0);
  ZSTD_CCtx_setParameter(context, ZSTD_c_dictIDFlag, 0);
  if (zstd_->compression != nullptr) ZSTD_CCtx_refCDict(context, zstd_->compression);
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = PieceEnd(text, start);
    const std::string_view piece = text.substr(start, end - start);
    buffer.resize(ZSTD_compressBound(piece.size()));
    const std::size_t size =
        ZSTD_compress2(context, buffer.data(), buffer.size(), piece.data(), piece.size());
    Piece stored{.end = static_cast<std::uint32_t>(end)};
    // zstd fails only for lack of memory: the piece is then kept as it is,
    // which its packed size (equal to its length) tells apart on reading.
    Store(
        ZSTD_isError(size) || size >= piece.size() ? piece : std::string_view(buffer.data(), size),
        stored);
    pieces_.push_back(stored);
    ++entry.pieces;
    start = end;
  }
}

std::string_view TextStore::Store(std::string_view packed, Piece& piece) {
  // A piece never spans two blocks; what is left of the last one stays unused. Opening a block
  // moves no earlier bytes, since each block is its own allocation.
  if (blocks_.empty() || blockUsed_ + packed.size() > kBlockBytes) {
    blocks_.push_back(std::make_unique<char[]>(std::max(kBlockBytes, packed.size())));
    blockUsed_ = 0;
  }
  piece.block = static_cast<std::uint32_t>(blocks_.size() - 1);
  piece.offset = static_cast<std::uint32_t>(blockUsed_);
  piece.packed = static_cast<std::uint32_t>(packed.size());
  char* at = blocks_.back().get() + blockUsed_;
  std::memcpy(at, packed.data(), packed.size());
  blockUsed_ += packed.size();
  packedBytes_ += packed.size();
  return {at, packed.size()};
}

void TextStore::PackWaiting() {
  // Set whatever comes of the training: a store settled with less than 256 KiB waiting goes on
  // without a dictionary for good.
  trained_ = true;
  if (waitingBytes_ >= kLeastTrainingBytes) {
    std::string samples;
    std::vector<std::size_t> sizes;
    samples.reserve(waitingBytes_);
    for (const auto& [id, text] : waiting_) {
      // Samples are cut just as Pack will cut the texts, so the dictionary is trained on the very
      // pieces it will serve first.
      for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = PieceEnd(text, start);
        samples.append(text, start, end - start);
        sizes.push_back(end - start);
        start = end;
      }
    }
    // A sixteenth of the samples, at most 64 KiB: 256 KiB of text gives 16 KiB, and 1 MiB or more
    // gives the full 64.
    std::string dictionary(std::min(kDictionaryBytes, samples.size() / 16), '\0');
    const std::size_t size =
        ZDICT_trainFromBuffer(dictionary.data(), dictionary.size(), samples.data(), sizes.data(),
                              static_cast<unsigned>(sizes.size()));
    if (!ZDICT_isError(size)) {
      zstd_->compression = ZSTD_createCDict(dictionary.data(), size, kLevel);
      zstd_->decompression = ZSTD_createDDict(dictionary.data(), size);
      // Pieces packed with a dictionary can be read only with it, so if either half is missing
      // both are dropped.
      if (zstd_->compression == nullptr || zstd_->decompression == nullptr)
        zstd_ = std::make_unique<Zstd>();
    }
  }
  std::vector<std::pair<Id, std::string>> waiting = std::move(waiting_);
  waiting_.clear();
  waitingBytes_ = 0;
  for (const auto& [id, text] : waiting) Pack(id, text);
}

void TextStore::Remove(Id id) {
  Text& text = texts_[id];
  // A waiting text has no pieces yet, so this loop counts nothing for it and the search below
  // takes it out instead.
  for (std::uint32_t i = 0; i < text.pieces; ++i)
    garbageBytes_ += pieces_[text.firstPiece + i].packed;
  auto waiting = std::find_if(waiting_.begin(), waiting_.end(),
                              [id](const auto& entry) { return entry.first == id; });
  if (waiting != waiting_.end()) {
    waitingBytes_ -= waiting->second.size();
    waiting_.erase(waiting);
  }
  // The entry stays, emptied, because ids are indexes into texts_.
  text = Text{};
}

void TextStore::Settle() {
  if (!trained_ && !waiting_.empty()) PackWaiting();
  // packedBytes_ still includes the garbage, so this compacts once more than a quarter of the
  // stored bytes is dead.
  if (garbageBytes_ * 4 > packedBytes_) Compact();
}

void TextStore::Compact() {
  // The old blocks stay alive in this local until every live piece has been copied out.
  std::vector<std::unique_ptr<char[]>> old = std::move(blocks_);
  blocks_.clear();
  blockUsed_ = 0;
  packedBytes_ = 0;
  garbageBytes_ = 0;
  std::vector<Piece> pieces;
  pieces.reserve(pieces_.size());
  for (Text& text : texts_) {
    const std::uint32_t first = static_cast<std::uint32_t>(pieces.size());
    for (std::uint32_t i = 0; i < text.pieces; ++i) {
      // A copy, so that its end carries over while Store rewrites the place; the source view is
      // built from the old place before the call.
      Piece piece = pieces_[text.firstPiece + i];
      Store({old[piece.block].get() + piece.offset, piece.packed}, piece);
      pieces.push_back(piece);
    }
    text.firstPiece = first;
  }
  pieces_ = std::move(pieces);
}

bool TextStore::Read(Id id, std::size_t from, std::size_t to, std::string& out,
                     std::size_t& start) const {
  const Text& text = texts_[id];
  start = 0;
  if (text.pieces == 0) {
    // Not packed yet (still waiting for the dictionary) or empty.
    for (const auto& [waitingId, waitingText] : waiting_) {
      // The whole text, whatever range was asked for, which agrees with start being 0.
      if (waitingId == id) out.append(waitingText);
    }
    return true;
  }
  const Piece* first = pieces_.data() + text.firstPiece;
  const Piece* last = first + text.pieces;
  // The first piece that ends after `from`, and the piece after the one holding `to - 1`.
  const Piece* begin = std::upper_bound(first, last, from,
                                        [](std::size_t at, const Piece& p) { return at < p.end; });
  // With pieces ending at 1000, 2010 and 3000, the range [1000, 2010) begins and ends in the
  // second: the first end above 1000 and the first above 2009 are both its own, and the step below
  // makes the bound exclusive.
  const Piece* end = std::upper_bound(begin, last, to == 0 ? 0 : to - 1,
                                      [](std::size_t at, const Piece& p) { return at < p.end; });
  if (end != last) ++end;
  if (begin == last) return true;
  start = begin == first ? 0 : (begin - 1)->end;
  thread_local DecompressionContext dctx;
  const std::size_t before = out.size();
  std::size_t pieceStart = start;
  for (const Piece* piece = begin; piece != end; ++piece) {
    const std::size_t length = piece->end - pieceStart;
    const char* packed = blocks_[piece->block].get() + piece->offset;
    const std::size_t at = out.size();
    out.resize(at + length);
    // Pack keeps a packed form only when it is smaller, so equal sizes mean raw bytes.
    if (piece->packed == length) {
      std::memcpy(out.data() + at, packed, length);
    } else {
      const std::size_t size =
          zstd_->decompression != nullptr
              ? ZSTD_decompress_usingDDict(dctx.context, out.data() + at, length, packed,
                                           piece->packed, zstd_->decompression)
              : ZSTD_decompressDCtx(dctx.context, out.data() + at, length, packed, piece->packed);
      if (ZSTD_isError(size) || size != length) {
        // Takes back the pieces already appended, too.
        out.resize(before);
        return false;
      }
    }
    pieceStart = piece->end;
  }
  return true;
}

bool TextStore::ReadAll(Id id, std::string& out) const {
  std::size_t start = 0;
  return Read(id, 0, texts_[id].bytes, out, start);
}

std::size_t TextStore::MemoryBytes() const noexcept {
  std::size_t bytes = texts_.capacity() * sizeof(Text) + pieces_.capacity() * sizeof(Piece) +
                      blocks_.size() * kBlockBytes + waitingBytes_;
  if (zstd_->compression != nullptr) bytes += ZSTD_sizeof_CDict(zstd_->compression);
  if (zstd_->decompression != nullptr) bytes += ZSTD_sizeof_DDict(zstd_->decompression);
  return bytes;
}

}  // namespace search
