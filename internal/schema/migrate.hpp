// Applying migrations: what cmd/migrate does.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "internal/schema/migrations.hpp"
#include "lib/context/context.hpp"
#include "lib/error/error.hpp"
#include "lib/sql/pool.hpp"

namespace schema {

// How long a run waits for another run against the same database to finish.
inline constexpr std::chrono::minutes kLockWait{30};

// Brings the database from its recorded version (internal/schema/version.hpp) up
// to the last of `migrations`, applying each one above it in order. A migration's
// statements and the record of its version run in one transaction, so a failing
// statement leaves the recorded version at the last migration applied in full,
// and its rows as they were. MariaDB commits a statement that defines tables
// (CREATE, ALTER, DROP, RENAME, TRUNCATE) at once, so such statements run by a
// failing migration before its failure stay done: write them to run again
// (CREATE TABLE IF NOT EXISTS, ADD COLUMN IF NOT EXISTS).
//
// One run at a time per database: a run holds a named lock of the server
// (GET_LOCK) on a connection of its own while it reads the version and applies,
// so a second one, say a deploy on another host, waits for it (up to kLockWait)
// and then finds nothing pending. The pool's read time-out must exceed that wait.
//
// `report` gets one line per migration applied ("applied 0001_x.sql: version 1"),
// or one line when none was pending. A failure names the migration, the
// statement and its line: "0002_x.sql: statement 2 (line 5) failed: Error 1146:
// ...; the database stays at version 1".
error::Result<void> Migrate(sql::Pool& pool, const context::Context& ctx,
                            const std::vector<Migration>& migrations,
                            const std::function<void(const std::string&)>& report);

}  // namespace schema
