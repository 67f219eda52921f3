// Articles of Russian and English text for the search benchmarks, made from a seed, so every run
// indexes the same corpus and nothing of it is committed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "internal/models/search_article.hpp"

namespace bench {

// A tag of the generated blog.
struct CorpusTag {
  std::int64_t id = 0;
  std::string name;
  std::string url;
};

// Makes article `n` (from 1) of the corpus of `seed`: a title of 4 to 9 words,
// a preview of 15 to 30, one to three tags, and a body of about `bodyBytes`
// bytes of HTML (paragraphs, headings, lists, code, links and character
// references). Seven articles in ten are Russian with English terms in them,
// the rest English. Words follow a Zipf law over about 36,000 word stems, each
// inflected the way its language does, so stemming has forms to join. The same
// arguments give the same article on every machine.
class Corpus {
 public:
  explicit Corpus(std::uint64_t seed, std::size_t bodyBytes = 8192);

  models::SearchArticle Article(std::int64_t n) const;
  // The tag ids of article `n` (among Tags()).
  std::vector<std::int64_t> TagsOf(std::int64_t n) const;
  const std::vector<CorpusTag>& Tags() const noexcept { return tags_; }

  // Queries of one to three words whose last word is cut to a prefix of 2 to 6
  // letters, drawn the way readers would ask: mostly words of middling
  // frequency, in any of their forms.
  std::vector<std::string> Queries(std::size_t count) const;

 private:
  struct Language {
    std::vector<std::string> stems;
    std::vector<std::vector<std::string>> endings;  // per paradigm
    std::vector<std::uint8_t> paradigm;             // per stem
    std::vector<std::string> common;                // function words, the most frequent
    std::vector<double> cumulative;                 // Zipf weights over common + stems
  };
  std::string WordOf(const Language& language, std::uint64_t& state) const;
  std::string Sentence(bool russian, std::uint64_t& state, std::size_t words) const;

  std::uint64_t seed_;
  std::size_t bodyBytes_;
  Language russian_;
  Language english_;
  std::vector<CorpusTag> tags_;
};

}  // namespace bench
