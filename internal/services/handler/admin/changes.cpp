// The effects of an administration change on what readers see.
#include "internal/services/handler/admin/changes.hpp"

namespace handler::admin {

void Changed(const context::Context& ctx, const interfaces::IServiceProvider& services,
             const Change& change) {
  services.GetCacheService()->FlushAll();
  if (const auto& purger = services.GetPurgeService()) purger->PurgeAll();
  const auto& search = services.GetSearchService();
  if (!search) return;
  if (change.record == Change::Record::Article) {
    search->ArticleChanged(ctx, change.id);
  } else if (change.id != 0) {
    // A new tag (whose id the store does not tell) has no articles yet.
    search->TagChanged(ctx, change.id);
  }
}

}  // namespace handler::admin
