// Reads and writes of the tag table, and the reads of which tags are linked.
#pragma once

#include <memory>

#include "internal/interfaces/repositories.hpp"
#include "lib/sql/pool.hpp"

namespace repositories {

// The tag repository over the shared pool, which it does not own. Stateless and
// safe from any thread; every operation runs one fixed statement and returns
// the errors of the server, the connection or a column conversion unchanged.
class tagRepository final : public interfaces::ITagRepository {
 public:
  explicit tagRepository(std::shared_ptr<sql::Pool> db) : db(std::move(db)) {}

  error::Result<void> Add(const context::Context& ctx, models::Tag tag) const override;
  error::Result<void> Delete(const context::Context& ctx, std::int64_t id) const override;
  error::Result<std::vector<models::Tag>> GetAll(const context::Context& ctx) const override;
  error::Result<std::vector<models::Tag>> GetAllUsed(const context::Context& ctx) const override;
  error::Result<std::vector<models::Tag>> GetByArticleID(const context::Context& ctx,
                                                         std::int64_t articleID) const override;
  error::Result<models::Tag> GetByID(const context::Context& ctx, std::int64_t id) const override;
  error::Result<models::Tag> GetByURL(const context::Context& ctx,
                                      const std::string& url) const override;
  // True when at least one link names the tag, whatever the article's state.
  error::Result<bool> IsUsed(const context::Context& ctx, std::int64_t id) const override;
  error::Result<void> Update(const context::Context& ctx, models::Tag tag) const override;

 private:
  std::shared_ptr<sql::Pool> db;
};

}  // namespace repositories
