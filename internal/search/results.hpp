// What a search finds: the records the index hands back and the results page shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace search {

// One piece of a snippet: plain text, or a word of the query to be marked.
struct SnippetPart {
  std::string text;
  bool marked = false;

  bool operator==(const SnippetPart&) const = default;
};

// One found article.
struct Hit {
  std::int64_t id = 0;
  std::string url;
  std::string title;
  std::string publishTime;  // YYYY-MM-DD HH:MM:SS
  std::vector<SnippetPart> snippet;
};

// A page of results.
struct Results {
  std::size_t total = 0;  // every article that matches
  std::vector<Hit> hits;  // the asked-for slice of them, best first
};

// One piece of a snippet as the index hands it over: a view of the text it
// was cut from (or of the ellipsis). Plain pieces may follow each other.
struct SnippetPiece {
  std::string_view text;
  bool marked = false;
};

// One found article as the index hands it over: views of the index's own
// texts, valid only during the call that receives them.
struct HitView {
  std::int64_t id = 0;
  std::string_view url;
  std::string_view title;
  std::string_view publishTime;  // YYYY-MM-DD HH:MM:SS
  std::span<const SnippetPiece> snippet;
};

// Receives what a search finds without copying it: Total once, then Add for
// each hit of the asked-for slice, best first. The calls come while the index
// is locked for reading: a sink copies what it keeps and searches no further.
class ResultSink {
 public:
  virtual ~ResultSink() = default;
  // Every article that matches.
  virtual void Total(std::size_t total) = 0;
  virtual void Add(const HitView& hit) = 0;
};

}  // namespace search
