// Indexing articles, matching and ranking queries, and cutting their snippets.
#include "internal/search/index.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "internal/search/plain_text.hpp"

namespace search {
namespace {

constexpr std::array<float, kFields> kWeight = {3.0f, 2.0f, 1.5f, 1.0f};
constexpr float kK1 = 1.2f;
constexpr float kB = 0.75f;
// Distinct spellings remembered while loading in bulk: far more than a blog
// uses, and a bound on what a pathological load could hold.
constexpr std::size_t kMaxRememberedWords = 4'000'000;
// Query words whose occurrences in the body steer where the snippet is cut.
constexpr std::size_t kSnippetWords = 4;
// The postings a query's last word may read for its completions: a short
// prefix ("ка") begins thousands of words, and reading them all would take
// milliseconds.
constexpr std::size_t kCompletionBytes = 128 * 1024;
// The stretch of text a snippet is cut from, around its match: the lead it
// shows before, and its characters after (two bytes each in Russian).
constexpr std::size_t kSnippetBytesBefore = 200;
constexpr std::size_t kSnippetBytesAfter = 2 * kSnippetCharacters + 100;

// "2021-03-05 09:04:05" as 20210305090405: ordered as the times are.
std::int64_t TimeKey(std::string_view text) {
  std::int64_t key = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') key = key * 10 + (c - '0');
  }
  return key;
}

std::size_t Characters(std::string_view s) {
  std::size_t count = 0;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
  for (std::int32_t i = 0, n = static_cast<std::int32_t>(s.size()); i < n; ++count) {
    U8_FWD_1(bytes, i, n);
  }
  return count;
}

// Places in a body are kept in 16 bits: the offset shifted right by this much.
std::uint8_t OffsetShift(std::size_t bodyBytes) {
  // A body of 65,535 bytes needs no shift; one of 200,000 needs 2 (200,000 >> 2 is 50,000), so its
  // places are known to within 4 bytes. Snippet must derive the shift from the same body length as
  // Put.
  std::uint8_t shift = 0;
  while ((bodyBytes >> shift) > 0xFFFF) ++shift;
  return shift;
}

std::size_t HeapBytes(const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; }

}  // namespace

error::Result<std::unique_ptr<Workspace>> Workspace::Make() {
  auto analyzer = Analyzer::Make();
  if (!analyzer) return error::Fail(std::move(analyzer.error()));
  return std::unique_ptr<Workspace>(new Workspace(std::move(*analyzer)));
}

Index::Index() = default;
Index::~Index() = default;

// Goes from the exact spelling to the folded form to the stem, and stops at the first level
// already known. A new stem takes the next free place in terms_ as its number.
std::uint32_t Index::TermOf(std::string_view word, Analyzer& analyzer) {
  if (auto known = termOfWord_.Find(word)) return *known;
  std::uint32_t term = kNoTerm;
  const std::string_view folded = analyzer.Fold(word);
  if (!folded.empty() && folded.size() <= kMaxWordBytes) {
    if (auto form = forms_.Find(folded)) {
      term = *form;
    } else {
      const std::string_view stem = analyzer.Stem(folded);
      if (auto found = stems_.Find(stem)) {
        term = *found;
      } else {
        term = static_cast<std::uint32_t>(terms_.size());
        terms_.emplace_back();
        stems_.Insert(stem, term);
      }
      // The form is recorded even when its stem was known: AddCompletions looks prefixes up among
      // the forms, since a stem may be spelt otherwise than its words ("queries" has the stem
      // "queri").
      forms_.Insert(folded, term);
    }
  }
  // kNoTerm is remembered as well, so a rejected word is folded once. When the table is full,
  // further words take the longer way to the same answer.
  if (termOfWord_.Size() < kMaxRememberedWords) termOfWord_.Insert(word, term);
  return term;
}

// Raising the stamp empties stampOfTerm in one step: a term belongs to the current article only if
// its stamp equals articleStamp. When the counter wraps to 0, the array is zeroed and counting
// restarts at 1, as 0 marks a term not seen yet.
void Index::BeginArticle(Workspace& workspace) const {
  workspace.collected.clear();
  if (++workspace.articleStamp == 0) {
    std::fill(workspace.stampOfTerm.begin(), workspace.stampOfTerm.end(), 0);
    workspace.articleStamp = 1;
  }
}

// Adds one field's words to workspace.collected, which holds one record per distinct term across
// the fields collected since BeginArticle. Returns the number of indexed words, repeats included.
// For kText, workspace.offsetShift must be set before the call.
std::uint32_t Index::Collect(std::string_view text, Field field, Workspace& workspace) {
  workspace.analyzer_.Segment(text, workspace.spans);
  std::uint32_t words = 0;
  for (const Span& span : workspace.spans) {
    const std::uint32_t term =
        TermOf(text.substr(span.begin, span.end - span.begin), workspace.analyzer_);
    if (term == kNoTerm) continue;
    ++words;
    if (term >= workspace.stampOfTerm.size()) {
      workspace.stampOfTerm.resize(terms_.size() + terms_.size() / 2 + 64, 0);
      workspace.slotOfTerm.resize(workspace.stampOfTerm.size());
    }
    if (workspace.stampOfTerm[term] != workspace.articleStamp) {
      workspace.stampOfTerm[term] = workspace.articleStamp;
      workspace.slotOfTerm[term] = static_cast<std::uint32_t>(workspace.collected.size());
      workspace.collected.push_back({term, {}, 0});
    }
    auto& collected = workspace.collected[workspace.slotOfTerm[term]];
    if (field == kText && collected.count[kText] == 0)
      collected.firstOffset = static_cast<std::uint16_t>(span.begin >> workspace.offsetShift);
    ++collected.count[field];
  }
  return words;
}

// An article with a known id is replaced: the old copy is removed and the new one gets a fresh
// document number. That number is the common index into docs_, alive_, time_, length_ and norm_,
// so all five must grow together.
void Index::Put(const models::SearchArticle& article, Workspace& workspace) {
  Remove(article.ID, workspace);
  // Article numbers are 32-bit; four billion articles are out of reach.
  if (docs_.size() >= std::numeric_limits<std::uint32_t>::max()) return;
  const std::string plain = PlainText(article.Text);
  const std::string_view preview = article.PreviewText.String;

  BeginArticle(workspace);
  workspace.offsetShift = OffsetShift(plain.size());
  std::array<std::uint32_t, kFields> length{};
  // All fields are collected before any posting is written, so that each term gets a single
  // posting for the article with its counts in every field.
  length[kTitle] = Collect(article.Title, kTitle, workspace);
  length[kTags] = Collect(article.Tags, kTags, workspace);
  length[kPreview] = Collect(preview, kPreview, workspace);
  length[kText] = Collect(plain, kText, workspace);

  const auto doc = static_cast<std::uint32_t>(docs_.size());
  for (const auto& collected : workspace.collected) {
    Term& term = terms_[collected.term];
    if (term.tail == kNoTail) {
      term.tail = static_cast<std::uint32_t>(tails_.size());
      tails_.emplace_back();
    }
    auto& tail = tails_[term.tail];
    const std::size_t before = tail.size();
    // Document numbers only grow, so a term's postings stay in ascending order, and term.last
    // tells where the new one continues from.
    AppendPosting(tail, term.last, doc, collected.count, collected.firstOffset);
    tailBytes_ += tail.size() - before;
    term.last = doc;
    ++term.docs;
  }

  // Tags and preview are stored as one text; tagsBytes marks the seam, by which Remove and Snippet
  // take them apart.
  std::string head;
  head.reserve(article.Tags.size() + preview.size());
  head.append(article.Tags).append(preview);
  docs_.push_back(Doc{.id = article.ID,
                      .url = article.URL,
                      .title = article.Title,
                      .publishTime = article.PublishTime,
                      .head = texts_.Add(head),
                      .body = texts_.Add(plain),
                      .tagsBytes = static_cast<std::uint32_t>(article.Tags.size())});
  alive_.push_back(1);
  time_.push_back(TimeKey(article.PublishTime));
  length_.push_back(length);
  norm_.emplace_back();  // set by Normalise in Settle
  docOfId_[article.ID] = doc;
  ++live_;
  for (std::size_t f = 0; f < kFields; ++f) totalLength_[f] += length[f];
  textBytes_ += article.Title.size() + head.size() + plain.size();
}

// An unknown id is ignored. The postings stay where they are and are passed over because alive_ is
// 0, until Compact drops them; the document number is not used again.
void Index::Remove(std::int64_t id, Workspace& workspace) {
  const auto found = docOfId_.find(id);
  if (found == docOfId_.end()) return;
  const std::uint32_t doc = found->second;
  docOfId_.erase(found);
  Doc& stored = docs_[doc];
  // The terms to count down are those the article was indexed under: its
  // fields are analysed again, as they were when it was put.
  std::string head, body;
  texts_.ReadAll(stored.head, head);
  texts_.ReadAll(stored.body, body);
  const std::string_view tagsAndPreview = head;
  BeginArticle(workspace);
  Collect(stored.title, kTitle, workspace);
  Collect(tagsAndPreview.substr(0, stored.tagsBytes), kTags, workspace);
  Collect(tagsAndPreview.substr(stored.tagsBytes), kPreview, workspace);
  workspace.offsetShift = OffsetShift(body.size());
  Collect(body, kText, workspace);
  for (const auto& collected : workspace.collected) {
    Term& term = terms_[collected.term];
    if (term.docs > 0) --term.docs;
  }
  for (std::size_t f = 0; f < kFields; ++f) totalLength_[f] -= length_[doc][f];
  textBytes_ -= stored.title.size() + head.size() + body.size();
  texts_.Remove(stored.head);
  texts_.Remove(stored.body);
  alive_[doc] = 0;
  { Doc freed = std::move(stored); }  // move-assigning an empty one would keep the buffers
  --live_;
  ++dead_;
}

// Ends a batch of Put and Remove. Completions are drawn only from settled forms, and the norms
// depend on averages that such changes shift, so queries need this call after them.
void Index::Settle() {
  stems_.Settle();
  forms_.Settle();
  texts_.Settle();
  termOfWord_.Clear();
  // With 1,000 live articles, 125 removed ones are left alone and 126 bring on a Compact. After a
  // first load postings_ is empty, so any tail byte is enough.
  if (tailBytes_ > postings_.size() / 4 || dead_ * 8 > live_) Compact();
  Normalise();
}

// Precomputes BM25's length divisor as a factor per article and field: 1 for a field of average
// length, 1 / (0.25 + 0.75 * 2), about 0.57, for one twice as long.
void Index::Normalise() {
  std::array<float, kFields> factor{};
  for (std::size_t f = 0; f < kFields; ++f) {
    const double average = live_ == 0 ? 0 : static_cast<double>(totalLength_[f]) / live_;
    factor[f] = average > 0 ? static_cast<float>(kB / average) : 0.0f;
  }
  for (std::size_t d = 0; d < norm_.size(); ++d) {
    for (std::size_t f = 0; f < kFields; ++f)
      norm_[d][f] = 1.0f / (1.0f - kB + factor[f] * static_cast<float>(length_[d][f]));
  }
}

std::size_t Index::PostingBytes(std::uint32_t term) const {
  return Settled(terms_[term]).size() + Tail(terms_[term]).size();
}

// Adds to `terms` the terms of forms that begin with `prefix`, and to `cost` the bytes of their
// postings. Terms are marked with the query's stamp, those already in `terms` first, so that
// several forms of one term ("caches", "caching") add it once.
void Index::AddCompletions(std::string_view prefix, std::vector<std::uint32_t>& terms,
                           std::size_t& cost, Workspace& workspace) const {
  const std::uint32_t stamp = workspace.queryStamp;
  for (std::uint32_t term : terms) workspace.queryOfTerm[term] = stamp;
  std::vector<std::uint32_t>& completions = workspace.completions;
  completions.clear();
  std::size_t all = 0;
  for (const Dictionary::Entry& form : forms_.WithPrefix(prefix)) {
    if (workspace.queryOfTerm[form.id] == stamp) continue;
    workspace.queryOfTerm[form.id] = stamp;
    completions.push_back(form.id);
    all += PostingBytes(form.id);
  }
  if (cost + all > kCompletionBytes) {
    // The most widespread completions first, as long as their postings fit.
    std::sort(completions.begin(), completions.end(), [this](std::uint32_t a, std::uint32_t b) {
      return terms_[a].docs != terms_[b].docs ? terms_[a].docs > terms_[b].docs : a < b;
    });
  }
  for (std::uint32_t term : completions) {
    const std::size_t bytes = PostingBytes(term);
    // One that does not fit is passed over, but a smaller one after it may still fit: with 100,000
    // bytes spent, 40,000 more exceed the limit of 131,072 while 20,000 do not. If nothing is
    // chosen yet, the first is taken whatever its size.
    if (cost + bytes > kCompletionBytes && !terms.empty()) continue;
    terms.push_back(term);
    cost += bytes;
  }
}

std::span<const std::uint8_t> Index::Settled(const Term& term) const {
  return {postings_.data() + term.begin, term.size};
}

std::span<const std::uint8_t> Index::Tail(const Term& term) const {
  if (term.tail == kNoTail) return {};
  return tails_[term.tail];
}

// Joins each term's settled postings and tail into a new buffer; the old ones are read until the
// last term is done and only then replaced. Document numbers do not change, and term.docs needs no
// correction, as Remove has already counted the article out.
void Index::Compact() {
  std::vector<std::uint8_t> compacted;
  compacted.reserve(postings_.size() + tailBytes_);
  for (Term& term : terms_) {
    PostingCursor cursor(Settled(term), Tail(term));
    Posting posting;
    const std::size_t begin = compacted.size();
    std::uint32_t last = 0;
    while (cursor.Next(posting)) {
      if (alive_[posting.doc] == 0) continue;
      // The posting is written against the last one kept, not the last one read, since dropped
      // articles no longer stand between them.
      AppendPostingBytes(compacted, last, posting.doc, cursor.PostingStart(), cursor.PostingEnd());
      last = posting.doc;
    }
    term.begin = static_cast<std::uint32_t>(begin);
    term.size = static_cast<std::uint32_t>(compacted.size() - begin);
    term.tail = kNoTail;
    term.last = last;
  }
  compacted.shrink_to_fit();
  postings_ = std::move(compacted);
  tails_ = std::vector<std::vector<std::uint8_t>>();
  tailBytes_ = 0;
  dead_ = 0;
}

Results Index::Find(std::string_view text, std::size_t offset, std::size_t limit,
                    Workspace& workspace, bool snippets) const {
  struct Copy final : ResultSink {
    Results results;
    void Total(std::size_t total) override { results.total = total; }
    void Add(const HitView& hit) override {
      results.hits.push_back({.id = hit.id,
                              .url = std::string(hit.url),
                              .title = std::string(hit.title),
                              .publishTime = std::string(hit.publishTime),
                              .snippet = PartsOf(hit.snippet)});
    }
  } copy;
  Find(text, offset, limit, workspace, copy, snippets);
  return std::move(copy.results);
}

// Resolve turns the analysed words into terms, Match finds and scores the articles that have them
// all, Rank orders the best, and only the requested page gets snippets. An empty index or a query
// without words reports a total of 0.
void Index::Find(std::string_view text, std::size_t offset, std::size_t limit, Workspace& workspace,
                 ResultSink& sink, bool snippets) const {
  std::size_t total = 0;
  if (live_ != 0) {
    workspace.analyzer_.Analyze(text, workspace.analysed);
    if (!workspace.analysed.empty()) {
      if (workspace.docs.size() < docs_.size()) workspace.docs.resize(docs_.size());
      if (workspace.queryOfTerm.size() < terms_.size())
        workspace.queryOfTerm.resize(terms_.size(), 0);
      if (++workspace.queryStamp == 0) {
        for (auto& state : workspace.docs) state.query = 0;
        std::fill(workspace.queryOfTerm.begin(), workspace.queryOfTerm.end(), 0);
        workspace.queryStamp = 1;
      }
      if (Resolve(workspace)) {
        Match(workspace);
        total = workspace.candidates.size();
      }
    }
  }
  sink.Total(total);
  const std::size_t until = std::min(total, offset + limit);
  if (until <= offset) return;
  // Ranks from the very top, not from `offset`: for offset 20 and limit 10 the best 30 are needed
  // to know which are the last ten.
  Rank(until, workspace);
  // Must equal the row width Match used, because candidate c's postings start at c * steering.
  const std::size_t steering = std::min(workspace.queryWordCount, kSnippetWords);
  for (std::size_t i = offset; i < until; ++i) {
    const std::uint32_t c = workspace.ranked[i].candidate;
    const std::uint32_t doc = workspace.candidates[c];
    std::span<const SnippetPiece> snippet;
    if (snippets) {
      Snippet(
          doc,
          std::span<const std::uint8_t* const>(workspace.postings.data() + c * steering, steering),
          workspace);
      // The pieces are overwritten for the next hit, so a sink has to use or copy them within Add.
      snippet = workspace.pieces;
    }
    const Doc& stored = docs_[doc];
    sink.Add({.id = stored.id,
              .url = stored.url,
              .title = stored.title,
              .publishTime = stored.publishTime,
              .snippet = snippet});
  }
}

// Grows queryWords and marks but never shrinks them, so their buffers are reused; only the first
// queryWordCount entries belong to this query. False leaves that count at 0.
bool Index::Resolve(Workspace& workspace) const {
  const std::vector<Word>& analysed = workspace.analysed;
  std::vector<Workspace::QueryWord>& words = workspace.queryWords;
  std::vector<MarkedWord>& marks = workspace.marks;
  std::size_t count = 0;
  workspace.queryWordCount = 0;
  for (std::size_t i = 0; i < analysed.size(); ++i) {
    const Word& word = analysed[i];
    const bool prefix = i + 1 == analysed.size() && Characters(word.folded) >= 2;
    // A repeated term adds nothing to matching and is dropped. The last word stays when it is a
    // prefix, since it may stand for other terms: of "caching caches ca", "caching" and "ca"
    // remain.
    const bool repeated =
        !prefix &&
        std::any_of(marks.begin(), marks.begin() + static_cast<std::ptrdiff_t>(count),
                    [&](const MarkedWord& m) { return m.prefix.empty() && m.term == word.term; });
    if (repeated) continue;
    if (count == words.size()) {
      words.emplace_back();
      marks.emplace_back();
    }
    Workspace::QueryWord& resolved = words[count];
    resolved.terms.clear();
    resolved.cost = 0;
    const auto exact = stems_.Find(word.term);
    if (exact) {
      resolved.terms.push_back(*exact);
      resolved.cost = PostingBytes(*exact);
    }
    if (prefix) AddCompletions(word.folded, resolved.terms, resolved.cost, workspace);
    // Every word must match: one that matches no term finds nothing.
    if (resolved.terms.empty()) return false;
    marks[count].term.assign(word.term);
    marks[count].prefix.assign(prefix ? std::string_view(word.folded) : std::string_view());
    ++count;
  }
  workspace.queryWordCount = count;
  // Fewest postings first, equal costs in the query's order (an insertion sort:
  // a query has a few words, and std::stable_sort would allocate).
  for (std::size_t i = 1; i < count; ++i) {
    // The cheapest word goes first because its matches become the candidates, which later words
    // can only reduce. Only `words` is reordered; marks keep the query's order.
    for (std::size_t j = i; j > 0 && words[j].cost < words[j - 1].cost; --j)
      std::swap(words[j], words[j - 1]);
  }
  return true;
}

// Takes the words one at a time and after each packs the arrays in place down to the articles that
// matched it. A score is the sum over the words of the best score among each word's terms, so
// several completions of one word do not add up.
void Index::Match(Workspace& workspace) const {
  const auto n = static_cast<float>(live_);
  const std::size_t wordCount = workspace.queryWordCount;
  // Candidates: the articles that matched every word so far, with their score
  // and, for the first few words, the posting that gave it (for the snippet).
  const std::size_t steering = std::min(wordCount, kSnippetWords);
  std::vector<std::uint32_t>& candidates = workspace.candidates;
  std::vector<float>& scores = workspace.scores;
  std::vector<const std::uint8_t*>& postings = workspace.postings;
  candidates.clear();
  for (std::size_t k = 0; k < wordCount; ++k) {
    for (std::uint32_t termNumber : workspace.queryWords[k].terms) {
      const Term& term = terms_[termNumber];
      if (term.docs == 0) continue;
      // With 1,000 live articles a term in 10 of them gets log(1 + 990.5 / 10.5), about 4.56,
      // times 2.2, so about 10. The 1 inside the logarithm keeps the weight positive even for a
      // term in every article.
      const float df = static_cast<float>(term.docs);
      // The weight of the term's presence and BM25's (k1 + 1), folded into one factor.
      const float idf = std::log(1.0f + (n - df + 0.5f) / (df + 0.5f)) * (kK1 + 1.0f);
      if (k == 0) {
        ScoreTerm<true>(term, idf, workspace.queryStamp, 0, workspace, candidates);
      } else {
        ScoreTerm<false>(term, idf, workspace.queryStamp, static_cast<std::uint32_t>(k), workspace,
                         candidates);
      }
    }
    // Those that matched this word go on; the others drop out. A row of
    // `postings` holds the postings of the words matched so far: those of
    // the earlier words move with their candidate, this word's is added.
    if (k == 0) {
      scores.resize(candidates.size());
      postings.resize(candidates.size() * steering);
    }
    const std::size_t carried = std::min(k, steering);
    std::size_t kept = 0;
    for (std::size_t c = 0; c < candidates.size(); ++c) {
      const std::uint32_t d = candidates[c];
      Workspace::DocState& state = workspace.docs[d];
      // A score is never negative, so a -1 still standing means that no term of this word matched.
      if (state.best < 0) continue;
      candidates[kept] = d;
      scores[kept] = k == 0 ? state.best : scores[c] + state.best;
      if (kept != c) {
        for (std::size_t w = 0; w < carried; ++w)
          postings[kept * steering + w] = postings[c * steering + w];
      }
      if (k < steering) postings[kept * steering + k] = state.posting;
      // ScoreTerm<false> takes only articles whose count of matched words equals the word's
      // number. One dropped at word 1 keeps a count of 1 and is therefore ignored at word 2.
      state.words = static_cast<std::uint16_t>(k + 1);
      state.best = -1.0f;
      state.postingInBody = false;
      state.postingScore = -1.0f;
      ++kept;
    }
    candidates.resize(kept);
    if (kept == 0) return;
  }
}

// Leaves the best `count` candidates in workspace.ranked, best first; `count` must not exceed
// their number.
void Index::Rank(std::size_t count, Workspace& workspace) const {
  const std::vector<std::uint32_t>& candidates = workspace.candidates;
  const std::vector<float>& scores = workspace.scores;
  // By score, then the newest, then the highest id: a strict order, so any
  // way of picking the best gives the same list.
  const auto better = [&](const Workspace::Ranked& a, const Workspace::Ranked& b) {
    if (a.score != b.score) return a.score > b.score;
    const std::uint32_t da = candidates[a.candidate], db = candidates[b.candidate];
    if (time_[da] != time_[db]) return time_[da] > time_[db];
    return docs_[da].id > docs_[db].id;
  };
  auto& ranked = workspace.ranked;
  ranked.clear();
  if (count * 8 < candidates.size()) {
    // A few of many: a heap of the best so far, the worst of them on top,
    // which most candidates fail to beat at the first comparison.
    for (std::size_t c = 0; c < candidates.size(); ++c) {
      const Workspace::Ranked next{scores[c], static_cast<std::uint32_t>(c)};
      if (ranked.size() < count) {
        ranked.push_back(next);
        // Using `better` in place of less-than puts the worst at the front and makes sort_heap
        // finish with the best first.
        std::push_heap(ranked.begin(), ranked.end(), better);
      } else if (better(next, ranked.front())) {
        std::pop_heap(ranked.begin(), ranked.end(), better);
        ranked.back() = next;
        std::push_heap(ranked.begin(), ranked.end(), better);
      }
    }
    std::sort_heap(ranked.begin(), ranked.end(), better);
    return;
  }
  for (std::size_t c = 0; c < candidates.size(); ++c)
    ranked.push_back({scores[c], static_cast<std::uint32_t>(c)});
  const auto cut = ranked.begin() + static_cast<std::ptrdiff_t>(count);
  // Moves the best `count` to the front in no order, so that only those need sorting.
  if (cut != ranked.end()) std::nth_element(ranked.begin(), cut, ranked.end(), better);
  std::sort(ranked.begin(), cut, better);
}

// For the first word, live articles with the term become candidates; for later ones, only articles
// that matched all the words before are scored.
template <bool kFirstWord>
void Index::ScoreTerm(const Term& term, float idf, std::uint32_t stamp, std::uint32_t word,
                      Workspace& workspace, std::vector<std::uint32_t>& candidates) const {
  Workspace::DocState* const states = workspace.docs.data();
  const std::array<float, kFields>* const norms = norm_.data();
  const std::uint8_t* const alive = alive_.data();
  const auto visit = [&](std::uint32_t doc, const std::uint8_t* start, std::uint32_t body,
                         std::uint8_t others) {
    if (alive[doc] == 0) return;
    Workspace::DocState& state = states[doc];
    if constexpr (kFirstWord) {
      // The first posting seen for this article in this query resets its state; a further term of
      // the same word finds the stamp set and does not add the candidate twice.
      if (state.query != stamp) {
        state = {stamp, 0, false, -1.0f, -1.0f, nullptr};
        candidates.push_back(doc);
      }
    } else {
      if (state.query != stamp || state.words != word) return;
    }
    const auto& norm = norms[doc];
    float weighted = kWeight[kText] * static_cast<float>(body) * norm[kText];
    if (others != 0) {
      weighted += kWeight[kTitle] * static_cast<float>(TitleCount(others)) * norm[kTitle] +
                  kWeight[kTags] * static_cast<float>(TagsCount(others)) * norm[kTags] +
                  kWeight[kPreview] * static_cast<float>(PreviewCount(others)) * norm[kPreview];
    }
    // The score rises with the weighted count but stays below idf: a count of 1.2 gives half of
    // it, one of 5 gives 5 / 6.2, about 0.81.
    const float score = idf * weighted / (kK1 + weighted);
    state.best = std::max(state.best, score);
    const bool inBody = body != 0;
    // The snippet's posting is picked apart from the score: one with the word in the body beats a
    // higher-scoring one without, since only the body has a place to cut around.
    if (inBody > state.postingInBody ||
        (inBody == state.postingInBody && score > state.postingScore)) {
      state.postingInBody = inBody;
      state.postingScore = score;
      state.posting = start;
    }
  };
  // The tail continues the document numbers of the settled part, so the first scan hands its last
  // number to the second.
  const std::uint32_t last = ScanPostings(Settled(term), 0, visit);
  ScanPostings(Tail(term), last, visit);
}

void Index::Snippet(std::uint32_t doc, std::span<const std::uint8_t* const> postings,
                    Workspace& workspace) const {
  workspace.pieces.clear();
  const std::span<const MarkedWord> marks(workspace.marks.data(), workspace.queryWordCount);
  const Doc& stored = docs_[doc];
  const std::size_t length = texts_.Size(stored.body);
  std::vector<Occurrence>& occurrences = workspace.occurrences;
  occurrences.clear();
  for (std::size_t w = 0; w < postings.size(); ++w) {
    if (postings[w] == nullptr) continue;
    const Posting posting = PostingAt(postings[w]);
    if (posting.count[kText] == 0) continue;
    // Undoes the shift of Collect: place 70,001 in a body of 100,000 bytes was kept as 35,000 and
    // comes back as 70,000, a little before the word.
    occurrences.push_back({static_cast<std::uint32_t>(posting.firstOffset) << OffsetShift(length),
                           static_cast<std::uint32_t>(w)});
  }
  // A match in the title or tags alone shows the preview text, when there is one.
  if (occurrences.empty() && texts_.Size(stored.head) > stored.tagsBytes) {
    workspace.head.clear();
    if (!texts_.ReadAll(stored.head, workspace.head)) return;
    // The whole preview is at hand, so the cut starts at 0 and both ends are true ends of the
    // text.
    CutSnippet(std::string_view(workspace.head).substr(stored.tagsBytes), 0, true, true, marks,
               workspace.analyzer_, workspace.pieces);
    return;
  }
  // Only the pieces around the match are unpacked: enough for the snippet's
  // characters after it and some before.
  const std::size_t anchor = BestMatch(occurrences);
  const std::size_t from = anchor > kSnippetBytesBefore ? anchor - kSnippetBytesBefore : 0;
  workspace.body.clear();
  std::size_t start = 0;
  if (!texts_.Read(stored.body, from, anchor + kSnippetBytesAfter, workspace.body, start)) return;
  // `start` is where the unpacked stretch begins in the body, so the anchor is made relative to
  // it, and the two flags tell whether the stretch reaches the body's beginning and end.
  CutSnippet(workspace.body, anchor - start, start == 0, start + workspace.body.size() >= length,
             marks, workspace.analyzer_, workspace.pieces);
}

// Capacities are counted rather than sizes, as the spare room is held too.
std::size_t Index::MemoryBytes() const {
  std::size_t bytes = sizeof(*this) + stems_.MemoryBytes() + forms_.MemoryBytes() +
                      terms_.capacity() * sizeof(Term) + postings_.capacity() +
                      tails_.capacity() * sizeof(tails_[0]);
  for (const auto& tail : tails_) bytes += tail.capacity();
  bytes += docs_.capacity() * sizeof(Doc) + texts_.MemoryBytes();
  for (const Doc& doc : docs_)
    bytes += HeapBytes(doc.url) + HeapBytes(doc.title) + HeapBytes(doc.publishTime);
  bytes += alive_.capacity() + time_.capacity() * sizeof(time_[0]) +
           length_.capacity() * sizeof(length_[0]);
  // A node per entry (the pair and a link) and a bucket array.
  bytes += docOfId_.size() * (sizeof(std::pair<std::int64_t, std::uint32_t>) + sizeof(void*)) +
           docOfId_.bucket_count() * sizeof(void*);
  bytes += norm_.capacity() * sizeof(norm_[0]) + termOfWord_.MemoryBytes();
  return bytes;
}

}  // namespace search
