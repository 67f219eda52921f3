// Reads and writes of the media table, and the search for the articles that show a picture.
#pragma once

#include <memory>

#include "internal/interfaces/repositories.hpp"
#include "lib/sql/pool.hpp"

namespace repositories {

// The media repository over the shared pool, which it does not own. Stateless and
// safe from any thread; every operation runs one fixed statement.
class mediaRepository final : public interfaces::IMediaRepository {
 public:
  explicit mediaRepository(std::shared_ptr<sql::Pool> db) : db(std::move(db)) {}

  error::Result<std::int64_t> Add(const context::Context& ctx,
                                  const models::Media& media) const override;
  error::Result<void> Delete(const context::Context& ctx, std::int64_t id) const override;
  error::Result<std::vector<models::Media>> GetAll(const context::Context& ctx) const override;
  error::Result<models::Media> GetByID(const context::Context& ctx, std::int64_t id) const override;
  error::Result<models::Media> GetByHash(const context::Context& ctx,
                                         const std::string& hash) const override;
  error::Result<std::vector<models::MediaUse>> GetUses(const context::Context& ctx,
                                                       const std::string& text) const override;

 private:
  std::shared_ptr<sql::Pool> db;
};

}  // namespace repositories
