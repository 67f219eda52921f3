// The schema version of a database: the number of the last migration of
// db/migrations it has, kept in the one row of the table schema_version. A
// database without that table (loaded from the schema of before migrations)
// is at version 0. The server refuses a database behind its build and serves
// one ahead of it: migrations only add, so an older server keeps working while
// a newer one is rolled out. cmd/migrate applies what is missing
// (internal/schema/migrate.hpp).
#pragma once

#include <cstdint>
#include <string_view>

#include "lib/context/context.hpp"
#include "lib/error/error.hpp"
#include "lib/sql/pool.hpp"

namespace schema {

// The version this build needs: the highest migration number in db/migrations
// when the build was configured (adding a file there configures again).
std::int64_t NeededVersion();

// Reads the recorded version with one statement; 0 when there is no version
// table or no row in it. Other failures are the database's.
error::Result<std::int64_t> ReadVersion(sql::Pool& pool, const context::Context& ctx);

// The server's start-up check. A database behind the build fails it with
// "database schema is at version N, this build needs M: run migrate -config PATH"
// (PATH: the server's settings file); at or beyond the build it passes.
error::Result<void> CheckVersion(sql::Pool& pool, const context::Context& ctx,
                                 std::string_view configPath);

// Records `version` as the database's; under a transaction, with it.
error::Result<void> RecordVersion(sql::Pool& pool, const context::Context& ctx,
                                  std::int64_t version);

}  // namespace schema
