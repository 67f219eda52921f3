// Reading, checking and recording the schema version.
#include "internal/schema/version.hpp"

#include <string>

namespace schema {

std::int64_t NeededVersion() { return BLOG_SCHEMA_VERSION; }

error::Result<std::int64_t> ReadVersion(sql::Pool& pool, const context::Context& ctx) {
  // MAX over an empty table still yields one row, holding NULL, which COALESCE turns into 0. So
  // there is a first row to scan below even when no version was recorded.
  auto rows = pool.Query(ctx, "SELECT COALESCE(MAX(version), 0) FROM schema_version");
  if (!rows) {
    // Only a missing table counts as version 0. Any other error is passed on, or a lost connection
    // would look like a database that needs every migration.
    if (rows.error().GetKind() == error::Error::Kind::NoSuchTable) return 0;
    return error::Fail(std::move(rows.error()));
  }
  std::int64_t version = 0;
  if (auto scanned = (*rows)[0].Scan(version); !scanned) return error::Fail(scanned.error());
  return version;
}

error::Result<void> CheckVersion(sql::Pool& pool, const context::Context& ctx,
                                 std::string_view configPath) {
  auto version = ReadVersion(pool, ctx);
  if (!version) return error::Fail(std::move(version.error()));
  // With 3 needed, versions 3 and 4 pass and 2 is refused.
  if (*version >= NeededVersion()) return {};
  return error::Fail("database schema is at version " + std::to_string(*version) +
                     ", this build needs " + std::to_string(NeededVersion()) +
                     ": run migrate -config " + std::string(configPath));
}

error::Result<void> RecordVersion(sql::Pool& pool, const context::Context& ctx,
                                  std::int64_t version) {
  // The fixed id makes REPLACE overwrite the one row, or create it the first time, so versions do
  // not pile up.
  auto recorded =
      pool.Exec(ctx, "REPLACE INTO schema_version (id, version) VALUES (1, ?)", {version});
  if (!recorded) return error::Fail(std::move(recorded.error()));
  return {};
}

}  // namespace schema
