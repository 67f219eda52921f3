// The Snowball stemmers of libstemmer behind one owning wrapper; only stemmer.cpp sees the C
// header.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

// libstemmer's stemmer object; complete only in stemmer.cpp.
struct sb_stemmer;

namespace search {

// One Snowball stemmer for UTF-8 text. Move-only; one thread at a time, since
// the stemmer keeps its last result inside.
class Stemmer {
 public:
  // The stemmer of a Snowball algorithm ("russian", "english"); nothing when
  // libstemmer does not know it or is out of memory.
  static std::optional<Stemmer> Open(const char* algorithm);

  // The stem of a lower-case word. The view stays valid until the next call;
  // the word itself comes back when libstemmer fails.
  std::string_view Stem(std::string_view word);

 private:
  struct Deleter {
    void operator()(sb_stemmer* stemmer) const noexcept;
  };
  explicit Stemmer(sb_stemmer* stemmer) : handle_(stemmer) {}

  std::unique_ptr<sb_stemmer, Deleter> handle_;
};

}  // namespace search
