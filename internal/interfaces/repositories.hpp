// Storage of articles, tags and the links between them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/models/article.hpp"
#include "internal/models/tag.hpp"
#include "lib/context/context.hpp"
#include "lib/error/error.hpp"

namespace interfaces {

// Every operation runs one statement and may be called from any thread.
class IArticleRepository {
 public:
  virtual ~IArticleRepository() = default;
  virtual error::Result<std::int64_t> Add(const context::Context& ctx,
                                          models::Article article) const = 0;
  virtual error::Result<void> Delete(const context::Context& ctx, std::int64_t id) const = 0;
  virtual error::Result<std::vector<models::Article>> GetAll(const context::Context& ctx) const = 0;
  virtual error::Result<std::vector<models::ArticlePreview>> GetAllPreview(
      const context::Context& ctx) const = 0;
  virtual error::Result<models::Article> GetByID(const context::Context& ctx,
                                                 std::int64_t id) const = 0;
  virtual error::Result<models::Article> GetByURL(const context::Context& ctx,
                                                  const std::string& url) const = 0;
  virtual error::Result<std::vector<models::ArticlePreview>> GetPreviewByTagID(
      const context::Context& ctx, std::int64_t tagID) const = 0;
  virtual error::Result<void> Update(const context::Context& ctx,
                                     models::Article article) const = 0;
  // One page of the administration's list: every article, active or not, whose title
  // holds `titlePart` (as typed: "%" and "_" are no wildcards; letter case as the
  // column's collation compares), newest first (the newer id first on equal times),
  // `limit` at most after skipping `offset`. Only ID, URL, PublishTime, Title and
  // IsActive are filled.
  virtual error::Result<std::vector<models::Article>> GetPage(const context::Context& ctx,
                                                              const std::string& titlePart,
                                                              std::int64_t limit,
                                                              std::int64_t offset) const = 0;
};

class ITagRepository {
 public:
  virtual ~ITagRepository() = default;
  virtual error::Result<void> Add(const context::Context& ctx, models::Tag tag) const = 0;
  virtual error::Result<void> Delete(const context::Context& ctx, std::int64_t id) const = 0;
  virtual error::Result<std::vector<models::Tag>> GetAll(const context::Context& ctx) const = 0;
  virtual error::Result<std::vector<models::Tag>> GetAllUsed(const context::Context& ctx) const = 0;
  virtual error::Result<std::vector<models::Tag>> GetByArticleID(const context::Context& ctx,
                                                                 std::int64_t articleID) const = 0;
  virtual error::Result<models::Tag> GetByID(const context::Context& ctx,
                                             std::int64_t id) const = 0;
  virtual error::Result<models::Tag> GetByURL(const context::Context& ctx,
                                              const std::string& url) const = 0;
  virtual error::Result<bool> IsUsed(const context::Context& ctx, std::int64_t id) const = 0;
  virtual error::Result<void> Update(const context::Context& ctx, models::Tag tag) const = 0;
};

class IArticleTagRepository {
 public:
  virtual ~IArticleTagRepository() = default;
  virtual error::Result<void> Add(const context::Context& ctx, std::int64_t articleID,
                                  const std::vector<std::int64_t>& tagIDs) const = 0;
  virtual error::Result<void> Delete(const context::Context& ctx, std::int64_t articleID,
                                     const std::vector<std::int64_t>& tagIDs) const = 0;
  virtual error::Result<void> DeleteByArticleID(const context::Context& ctx,
                                                std::int64_t articleID) const = 0;
};

}  // namespace interfaces
