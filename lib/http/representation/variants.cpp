#include "lib/http/representation/variants.hpp"

#include <algorithm>
#include <functional>
#include <string_view>
#include <utility>

namespace http::representation {
namespace {

std::string Tag(std::size_t hash, Coding coding) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string tag = "\"";
  for (int shift = 60; shift >= 0; shift -= 4) tag.push_back(kHex[(hash >> shift) & 15]);
  if (coding != Coding::Identity) tag.append("-").append(CodingName(coding));
  tag.push_back('"');
  return tag;
}

}  // namespace

Variants::Variants() : variants_(1) { variants_.front().etag = Tag(0, Coding::Identity); }

Variants Variants::Of(std::string identity, bool compressible) {
  // The standard library's hash of the bytes: stable for one build of the
  // program, and 64 bits make two different pages sharing a tag unlikely.
  const std::size_t hash = std::hash<std::string_view>{}(identity) ^ identity.size();
  Variants made;
  made.variants_.front().etag = Tag(hash, Coding::Identity);
  if (compressible && identity.size() >= kMinCompressed) {
    for (Coding coding : kCompressions) {
      auto compressed = Compress(coding, identity);
      if (!compressed || compressed->size() >= identity.size()) continue;
      made.variants_.push_back({coding, std::move(*compressed), Tag(hash, coding)});
    }
    std::sort(made.variants_.begin() + 1, made.variants_.end(),
              [](const Variant& a, const Variant& b) { return a.body.size() < b.body.size(); });
  }
  made.variants_.front().body = std::move(identity);
  return made;
}

const Variant& Variants::For(AcceptedCodings accepted) const noexcept {
  // The compressed ones are sorted by size, and each is smaller than identity.
  for (std::size_t i = 1; i < variants_.size(); ++i) {
    if (accepted.Allows(variants_[i].coding)) return variants_[i];
  }
  return variants_.front();
}

std::size_t Variants::Bytes() const noexcept {
  std::size_t bytes = sizeof(Variants) + variants_.capacity() * sizeof(Variant);
  for (const Variant& variant : variants_)
    bytes += variant.body.capacity() + variant.etag.capacity();
  return bytes;
}

}  // namespace http::representation
