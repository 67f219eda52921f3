// What a search finds: the records the index hands back and the results page shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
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

}  // namespace search
