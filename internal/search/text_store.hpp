// The texts the index keeps for snippets, compressed with zstd in pieces of about a kilobyte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace search {

// Stores texts compressed piece by piece, so that a snippet unpacks the one
// or two kilobytes it shows rather than a whole article. Pieces end between
// words where they can. All pieces are packed against one dictionary trained
// on the first two megabytes stored, which packs a kilobyte of Russian or
// English prose to about 40 %; until then texts wait unpacked (Settle packs
// them too, with a dictionary when there was enough text to train one).
// Packed pieces lie in blocks of one megabyte; removing a text leaves its
// pieces as garbage until Settle compacts the blocks.
//
// Add, Remove and Settle change the store; Read and Size may run on many
// threads at once while nothing changes it.
class TextStore {
 public:
  using Id = std::uint32_t;

  TextStore();
  ~TextStore();
  TextStore(const TextStore&) = delete;
  TextStore& operator=(const TextStore&) = delete;

  Id Add(std::string_view text);
  void Remove(Id id);
  void Settle();

  // The length of text `id` in bytes.
  std::size_t Size(Id id) const noexcept { return texts_[id].bytes; }
  // Appends to `out` the pieces of text `id` that hold its bytes [from, to)
  // and returns the offset in the text of the first byte appended. False
  // (nothing appended) only when packed bytes are damaged or memory is short.
  bool Read(Id id, std::size_t from, std::size_t to, std::string& out, std::size_t& start) const;
  bool ReadAll(Id id, std::string& out) const;

  std::size_t MemoryBytes() const noexcept;

 private:
  struct Text {
    std::uint32_t firstPiece = 0;
    std::uint32_t pieces = 0;
    std::uint32_t bytes = 0;
  };
  struct Piece {
    std::uint32_t block = 0;
    std::uint32_t offset = 0;  // in the block; kWaiting while unpacked
    std::uint32_t packed = 0;  // bytes in the block
    std::uint32_t end = 0;     // the offset in its text after its last byte
  };
  struct Zstd;

  void Pack(Id id, std::string_view text);
  void PackWaiting();
  std::string_view Store(std::string_view packed, Piece& piece);
  void Compact();

  std::vector<Text> texts_;
  std::vector<Piece> pieces_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t blockUsed_ = 0;  // bytes used in the last block
  std::size_t packedBytes_ = 0;
  std::size_t garbageBytes_ = 0;
  // Texts added before there was a dictionary, unpacked.
  std::vector<std::pair<Id, std::string>> waiting_;
  std::size_t waitingBytes_ = 0;
  bool trained_ = false;  // whether the dictionary was tried
  std::unique_ptr<Zstd> zstd_;
};

}  // namespace search
