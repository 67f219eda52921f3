// Reads of the articles for the search index.
#pragma once

#include <memory>

#include "internal/interfaces/search.hpp"
#include "lib/sql/pool.hpp"

namespace repositories {

// The search index's reads over the shared pool, which it does not own; no
// other state. Each operation runs one fixed statement.
class searchRepository final : public interfaces::ISearchRepository {
 public:
  explicit searchRepository(std::shared_ptr<sql::Pool> db) : db(std::move(db)) {}

  error::Result<void> StreamActive(
      const context::Context& ctx,
      const std::function<error::Result<void>(models::SearchArticle)>& each) const override;
  error::Result<std::optional<models::SearchArticle>> GetActiveByID(const context::Context& ctx,
                                                                    std::int64_t id) const override;
  error::Result<std::vector<std::int64_t>> GetArticleIDsByTagID(const context::Context& ctx,
                                                                std::int64_t tagID) const override;

 private:
  std::shared_ptr<sql::Pool> db;
};

}  // namespace repositories
