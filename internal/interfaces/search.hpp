// Reader search: the index of the active articles, and what it reads them from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "internal/models/search_article.hpp"
#include "internal/search/results.hpp"
#include "lib/context/context.hpp"
#include "lib/error/error.hpp"
#include "lib/http/background.hpp"

namespace interfaces {

// Reads the articles the search index holds. Any thread.
class ISearchRepository {
 public:
  virtual ~ISearchRepository() = default;
  // Hands every active article with its tags to `each`, one at a time as the
  // database sends them, so the table is never held whole; the first failure
  // of `each` ends the stream and is returned.
  virtual error::Result<void> StreamActive(
      const context::Context& ctx,
      const std::function<error::Result<void>(models::SearchArticle)>& each) const = 0;
  // The article with this id with its tags when it is active; nothing when it
  // is missing or a draft.
  virtual error::Result<std::optional<models::SearchArticle>> GetActiveByID(
      const context::Context& ctx, std::int64_t id) const = 0;
  // The articles linked to the tag (a deleted tag's links stay in place).
  virtual error::Result<std::vector<std::int64_t>> GetArticleIDsByTagID(
      const context::Context& ctx, std::int64_t tagID) const = 0;
};

// The search index. It is a Background part: its thread builds the index once
// at start and then retries the changes it could not read. Find is safe from
// any thread and never waits on the database.
class ISearch : public http::Background {
 public:
  // Hands the results from position `offset` on, at most `limit`, best first,
  // to `sink` (see search::ResultSink); false, with nothing handed over, while
  // the index is still being built. Fails only when the text analysis cannot
  // set up on this thread.
  virtual error::Result<bool> Find(std::string_view query, std::size_t offset, std::size_t limit,
                                   search::ResultSink& sink) const = 0;
  // After an administration change has been stored: the article is read again
  // and replaces (or, missing or a draft now, leaves) the index, so the very
  // next search sees it. Needs a context that may block.
  virtual void ArticleChanged(const context::Context& ctx, std::int64_t id) = 0;
  // The same for every article linked to the tag, whose name is searched with them.
  virtual void TagChanged(const context::Context& ctx, std::int64_t tagID) = 0;
};

}  // namespace interfaces
