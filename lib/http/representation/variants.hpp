// One resource's bytes in each content coding worth sending, with a strong entity tag each.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "lib/http/representation/accept_encoding.hpp"
#include "lib/http/representation/coding.hpp"

namespace http::representation {

// One representation: the body as sent, and its entity tag with the quotes.
struct Variant {
  Coding coding = Coding::Identity;
  std::string body;
  std::string etag;
};

// A resource's identity body and the compressed forms of it that are smaller.
// Made once (when a page is built or a file read), then only read: any number
// of threads may call the const operations at once, which never allocate.
class Variants {
 public:
  // Bodies shorter than this go out uncompressed: the coding's own frame and
  // a round of decompression cost more than the bytes saved.
  static constexpr std::size_t kMinCompressed = 1024;

  // An empty identity body and nothing else.
  Variants();

  // `identity` and, when `compressible` and it has at least kMinCompressed
  // bytes, its br, zstd and gzip forms that come out smaller. A compressor
  // that fails leaves its coding out. Every entity tag derives from the
  // identity bytes, so the same bytes get the same tags in any process of
  // this build, and each coding's tag differs from the others.
  static Variants Of(std::string identity, bool compressible);

  const Variant& Identity() const noexcept { return variants_.front(); }
  // The smallest variant `accepted` allows; identity when it allows none.
  const Variant& For(AcceptedCodings accepted) const noexcept;
  // More than one variant: the answer depends on Accept-Encoding.
  bool Varies() const noexcept { return variants_.size() > 1; }
  const std::vector<Variant>& All() const noexcept { return variants_; }
  // The memory the bodies and tags take, roughly.
  std::size_t Bytes() const noexcept;

 private:
  std::vector<Variant> variants_;  // identity first, then by size
};

}  // namespace http::representation
