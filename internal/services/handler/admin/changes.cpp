// The effects of an administration change on what readers see.
#include "internal/services/handler/admin/changes.hpp"

#include "lib/log/log.hpp"

namespace handler::admin {

std::string ChangeLogLine(const Change& change) {
  std::string line = "admin: ";
  line += change.record == Change::Record::Article ? "article" : "tag";
  if (change.id != 0) line += " " + std::to_string(change.id);
  switch (change.action) {
    case Change::Action::Added: line += " added"; break;
    case Change::Action::Updated: line += " updated"; break;
    case Change::Action::Deleted: line += " deleted"; break;
  }
  if (change.id == 0) {
    line += ", address ";
    for (char c : change.address) {
      const auto byte = static_cast<unsigned char>(c);
      line += byte < 0x20 || byte == 0x7f ? ' ' : c;
    }
  }
  return line;
}

void Changed(const context::Context& ctx, const interfaces::IServiceProvider& services,
             const Change& change) {
  services.GetCacheService()->FlushAll();
  if (const auto& purger = services.GetPurgeService()) purger->PurgeAll();
  logging::Print(ChangeLogLine(change));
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
