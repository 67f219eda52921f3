// Calls into libstemmer.
#include "internal/search/stemmer.hpp"

#include <libstemmer.h>

#include <climits>

namespace search {

// Wraps libstemmer's create, stem and delete calls: Open hands the new object to the owning
// handle, whose deleter releases it, and Stem works through that handle.
void Stemmer::Deleter::operator()(sb_stemmer* stemmer) const noexcept {
  sb_stemmer_delete(stemmer);
}

std::optional<Stemmer> Stemmer::Open(const char* algorithm) {
  sb_stemmer* stemmer = sb_stemmer_new(algorithm, "UTF_8");
  if (stemmer == nullptr) return std::nullopt;
  return Stemmer(stemmer);
}

std::string_view Stemmer::Stem(std::string_view word) {
  // The C call takes the length as an int, so a longer word is returned unstemmed.
  if (word.size() > static_cast<std::size_t>(INT_MAX)) return word;
  const sb_symbol* stem =
      sb_stemmer_stem(handle_.get(), reinterpret_cast<const sb_symbol*>(word.data()),
                      static_cast<int>(word.size()));
  if (stem == nullptr) return word;
  return {reinterpret_cast<const char*>(stem),
          static_cast<std::size_t>(sb_stemmer_length(handle_.get()))};
}

}  // namespace search
