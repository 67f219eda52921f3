// Reads and writes of the article table.
#pragma once

#include <memory>

#include "internal/interfaces/repositories.hpp"
#include "lib/sql/pool.hpp"

namespace repositories {

// The article repository over the shared pool, which it does not own. Holds no
// other state, so any number of threads may call it at once. Every operation
// runs one fixed statement; errors of the server, the connection or a column
// conversion come back unchanged.
class articleRepository final : public interfaces::IArticleRepository {
 public:
  explicit articleRepository(std::shared_ptr<sql::Pool> db) : db(std::move(db)) {}

  error::Result<std::int64_t> Add(const context::Context& ctx,
                                  models::Article article) const override;
  error::Result<void> Delete(const context::Context& ctx, std::int64_t id) const override;
  error::Result<std::vector<models::Article>> GetAll(const context::Context& ctx) const override;
  error::Result<std::vector<models::ArticlePreview>> GetAllPreview(
      const context::Context& ctx) const override;
  error::Result<models::Article> GetByID(const context::Context& ctx,
                                         std::int64_t id) const override;
  error::Result<models::Article> GetByURL(const context::Context& ctx,
                                          const std::string& url) const override;
  error::Result<std::vector<models::ArticlePreview>> GetPreviewByTagID(
      const context::Context& ctx, std::int64_t tagID) const override;
  error::Result<void> Update(const context::Context& ctx, models::Article article) const override;
  error::Result<std::vector<models::Article>> GetPage(const context::Context& ctx,
                                                      const std::string& titlePart,
                                                      std::int64_t limit,
                                                      std::int64_t offset) const override;

 private:
  std::shared_ptr<sql::Pool> db;
};

}  // namespace repositories
