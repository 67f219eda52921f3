#include "internal/services/handler/admin/changes.hpp"

namespace handler::admin {

void Changed(const interfaces::IServiceProvider& services, const Change&) {
  services.GetCacheService()->FlushAll();
  if (const auto& purger = services.GetPurgeService()) purger->PurgeAll();
}

}  // namespace handler::admin
