// The inverted index of the active articles, ranked with BM25 over four weighted fields.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/models/search_article.hpp"
#include "internal/search/analyzer.hpp"
#include "internal/search/dictionary.hpp"
#include "internal/search/postings.hpp"
#include "internal/search/results.hpp"
#include "internal/search/snippet.hpp"
#include "internal/search/string_table.hpp"
#include "internal/search/text_store.hpp"
#include "lib/error/error.hpp"

namespace search {

// What one thread needs to index and to search: an analyzer and the arrays a
// query fills. Each thread has its own; it may serve any number of indexes.
class Workspace {
 public:
  static error::Result<std::unique_ptr<Workspace>> Make();
  Analyzer& analyzer() noexcept { return analyzer_; }

 private:
  friend class Index;
  explicit Workspace(Analyzer analyzer) : analyzer_(std::move(analyzer)) {}

  Analyzer analyzer_;
  std::vector<Span> spans;
  // Indexing: the postings of one article, collected per term.
  struct Collected {
    std::uint32_t term;
    std::array<std::uint32_t, kFields> count;
    std::uint16_t firstOffset;
  };
  std::uint8_t offsetShift = 0;  // of the article being collected
  std::vector<Collected> collected;
  std::vector<std::uint32_t> slotOfTerm;  // index into `collected`, valid with stampOfTerm
  std::vector<std::uint32_t> stampOfTerm;
  std::uint32_t articleStamp = 0;
  // Searching, per article number: which query last touched it, how many of
  // its words it matched, and the best score (and its posting) of the word
  // being matched. One struct, so a posting costs one cache line.
  struct DocState {
    std::uint32_t query = 0;
    std::uint16_t words = 0;
    // The snippet's posting: the best-scoring one with the word in the body
    // (a match in the title says nothing about where to cut), else the best.
    bool postingInBody = false;
    float best = -1.0f;
    float postingScore = -1.0f;
    const std::uint8_t* posting = nullptr;
  };
  std::vector<DocState> docs;
  std::vector<std::uint32_t> queryOfTerm;  // a completion is taken once
  std::uint32_t queryStamp = 0;
  // The query: its words, and for each word the terms it may match, in the
  // order they are matched; only the first queryWordCount entries are this
  // query's, so that the lists keep their capacity from query to query.
  struct QueryWord {
    std::vector<std::uint32_t> terms;
    std::size_t cost = 0;  // bytes of postings to read
  };
  std::vector<Word> analysed;
  std::vector<QueryWord> queryWords;
  std::vector<MarkedWord> marks;
  std::size_t queryWordCount = 0;
  std::vector<std::uint32_t> completions;
  // The articles that matched every word so far, their scores and, for the
  // first few words, the postings that gave them (for the snippets).
  std::vector<std::uint32_t> candidates;
  std::vector<float> scores;
  std::vector<const std::uint8_t*> postings;
  struct Ranked {
    float score;
    std::uint32_t candidate;
  };
  std::vector<Ranked> ranked;
  std::vector<Occurrence> occurrences;
  std::string head;
  std::string body;
  std::vector<SnippetPiece> pieces;
};

// The searchable form of every indexed article: what a query finds, how it is
// ranked, and the text its snippet is cut from.
//
// A query's words are analysed as the articles are (see Analyzer); an article
// matches when it holds every word, the last word also by any indexed word
// that begins with it, once it has two characters or more. Matches are ranked
// by BM25F (k1 1.2, b 0.75): a term's occurrences count 3 times in the title,
// twice in the tags, 1.5 times in the preview text and once in the text, each
// field against its average length; for the last word the best-scoring term
// counts. Equal scores list the newest first.
//
// Memory: postings take about four bytes for each article a term occurs in,
// the dictionaries one block of text each, and the texts about 40 % of their
// size (see TextStore).
// Changes append: a replaced or removed article is marked dead, and its
// postings go at the next compaction (Settle).
//
// Not thread-safe: Find may run on many threads at once only while nothing
// changes the index (the service guards it with a readers-writer lock).
class Index {
 public:
  Index();
  ~Index();
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;

  // Adds the article, replacing the one with its id.
  void Put(const models::SearchArticle& article, Workspace& workspace);
  // Removes the article with this id; nothing when it is not indexed.
  void Remove(std::int64_t id, Workspace& workspace);
  // Makes the changes since the last call visible to Find: sorts new words
  // into the dictionaries, and compacts the postings when enough were added or
  // died. Call after every batch of Put and Remove.
  void Settle();

  // Hands the results from position `offset` on, at most `limit`, to `sink`,
  // with snippets unless `snippets` is false (to measure the rest alone). A
  // query without words finds nothing. Once the workspace has grown, a search
  // allocates nothing but what the sink does.
  void Find(std::string_view query, std::size_t offset, std::size_t limit, Workspace& workspace,
            ResultSink& sink, bool snippets = true) const;
  // The same results copied out.
  Results Find(std::string_view query, std::size_t offset, std::size_t limit, Workspace& workspace,
               bool snippets = true) const;

  // Live articles.
  std::size_t Size() const noexcept { return live_; }
  // Bytes the index holds, approximately (what the allocator adds not counted).
  std::size_t MemoryBytes() const;
  // Bytes of the indexed text itself: titles, tags, previews and plain bodies.
  std::size_t TextBytes() const noexcept { return textBytes_; }

 private:
  static constexpr std::uint32_t kNoTerm = 0xFFFFFFFF;
  static constexpr std::uint32_t kNoTail = 0xFFFFFFFF;

  struct Term {
    std::uint32_t docs = 0;   // live articles that hold it
    std::uint32_t last = 0;   // the article number of its last posting
    std::uint32_t begin = 0;  // its settled postings: postings_[begin, begin + size)
    std::uint32_t size = 0;
    std::uint32_t tail = kNoTail;  // its postings since: tails_[tail]
  };
  struct Doc {
    std::int64_t id = 0;
    std::string url;
    std::string title;
    std::string publishTime;
    // In texts_: the tags and the preview text one after the other, and the plain text.
    TextStore::Id head = 0;
    TextStore::Id body = 0;
    std::uint32_t tagsBytes = 0;
  };

  std::uint32_t TermOf(std::string_view word, Analyzer& analyzer);
  // Adds the words of one field of an article to workspace.collected; their number.
  std::uint32_t Collect(std::string_view text, Field field, Workspace& workspace);
  // Starts collecting the words of a new article.
  void BeginArticle(Workspace& workspace) const;
  std::size_t PostingBytes(std::uint32_t term) const;
  // Adds to `terms` (which holds the exact term, if any) the terms of the
  // indexed words that begin with `prefix`, within the postings budget that
  // `cost` has used so far.
  void AddCompletions(std::string_view prefix, std::vector<std::uint32_t>& terms, std::size_t& cost,
                      Workspace& workspace) const;
  // Resolves the analysed words of a query into workspace.queryWords and
  // workspace.marks; false when a word matches no term (the query finds nothing).
  bool Resolve(Workspace& workspace) const;
  // Matches every word; the candidates left in the workspace with their scores.
  void Match(Workspace& workspace) const;
  // The best `count` candidates in order into workspace.ranked.
  void Rank(std::size_t count, Workspace& workspace) const;
  std::span<const std::uint8_t> Settled(const Term& term) const;
  std::span<const std::uint8_t> Tail(const Term& term) const;
  void Compact();
  // Recomputes norm_ for the current average lengths.
  void Normalise();
  // Scores the postings of one term of query word `word` (see Find).
  template <bool kFirstWord>
  void ScoreTerm(const Term& term, float idf, std::uint32_t stamp, std::uint32_t word,
                 Workspace& workspace, std::vector<std::uint32_t>& candidates) const;
  // Cuts the snippet of `doc` into workspace.pieces.
  void Snippet(std::uint32_t doc, std::span<const std::uint8_t* const> postings,
               Workspace& workspace) const;

  Dictionary stems_;  // term text -> term number
  Dictionary forms_;  // folded word -> term number, for prefixes
  std::vector<Term> terms_;
  std::vector<std::uint8_t> postings_;
  TextStore texts_;
  std::vector<std::vector<std::uint8_t>> tails_;
  std::size_t tailBytes_ = 0;
  // Per article number.
  std::vector<Doc> docs_;
  std::vector<std::uint8_t> alive_;
  std::vector<std::int64_t> time_;                          // publication time as YYYYMMDDhhmmss
  std::vector<std::array<std::uint32_t, kFields>> length_;  // words per field
  // Per article and field, BM25's length normalisation: 1 / (1 - b + b * length / average).
  std::vector<std::array<float, kFields>> norm_;
  std::unordered_map<std::int64_t, std::uint32_t> docOfId_;
  std::size_t live_ = 0;
  std::size_t dead_ = 0;  // dead articles whose postings are still there
  std::array<std::uint64_t, kFields> totalLength_{};
  std::size_t textBytes_ = 0;
  // Words already analysed since the last Settle, so a bulk load analyses
  // each distinct spelling once.
  StringTable termOfWord_;
};

}  // namespace search
