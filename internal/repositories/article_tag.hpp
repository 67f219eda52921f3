// Writes of the links between articles and tags.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/interfaces/repositories.hpp"
#include "lib/sql/pool.hpp"

namespace repositories {

// One link statement: its text and the values for its placeholders, in order.
struct LinkStatement {
  std::string text;
  std::vector<std::int64_t> args;
};

// "INSERT INTO article_tag (article_id, tag_id) VALUES (?, ?),(?, ?)..." with the
// article id and each tag id in turn; the ids are taken as given (not sorted,
// not made unique). Meant for a non-empty list.
LinkStatement LinkInsertStatement(std::int64_t articleID, const std::vector<std::int64_t>& tagIDs);
// "DELETE FROM article_tag WHERE article_id = ? AND tag_id IN (?,?...)" with the
// article id and then the tag ids. Meant for a non-empty list.
LinkStatement LinkDeleteStatement(std::int64_t articleID, const std::vector<std::int64_t>& tagIDs);

// The article-tag repository over the shared pool, which it does not own.
// Stateless and safe from any thread. Add and Delete send one statement for the
// whole list, and nothing at all for an empty one.
class articleTagRepository final : public interfaces::IArticleTagRepository {
 public:
  explicit articleTagRepository(std::shared_ptr<sql::Pool> db) : db(std::move(db)) {}

  error::Result<void> Add(const context::Context& ctx, std::int64_t articleID,
                          const std::vector<std::int64_t>& tagIDs) const override;
  error::Result<void> Delete(const context::Context& ctx, std::int64_t articleID,
                             const std::vector<std::int64_t>& tagIDs) const override;
  error::Result<void> DeleteByArticleID(const context::Context& ctx,
                                        std::int64_t articleID) const override;

 private:
  error::Result<void> Run(const context::Context& ctx, const LinkStatement& statement) const;

  std::shared_ptr<sql::Pool> db;
};

}  // namespace repositories
