// libt3highlight behind owning handles: the one place that includes its C header.
#pragma once

#include <memory>

#include <t3highlight/highlight.h>

namespace highlight::t3 {

struct PatternDeleter {
  void operator()(t3_highlight_t* pattern) const noexcept { t3_highlight_free(pattern); }
};
struct MatchDeleter {
  void operator()(t3_highlight_match_t* match) const noexcept { t3_highlight_free_match(match); }
};

// A loaded language: read-only once made, so any number of threads may match with it.
using Pattern = std::unique_ptr<t3_highlight_t, PatternDeleter>;
// The state of one pass over one text; one thread at a time.
using Match = std::unique_ptr<t3_highlight_match_t, MatchDeleter>;

}  // namespace highlight::t3
