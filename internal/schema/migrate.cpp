// Each pending migration in a transaction of its own, with the record of its version.
#include "internal/schema/migrate.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/schema/version.hpp"
#include "lib/sql/sql_text.hpp"
#include "lib/sql/transaction.hpp"

namespace schema {
namespace {

// The lock of one database's migrations, held on the connection of a transaction
// that runs nothing else: named locks belong to a session, and a transaction is
// how the pool keeps one connection for a caller. A lock name may hold 64 characters.
class RunLock {
 public:
  // The pool is held by reference and must outlive the lock. The session is a transaction of its
  // own, apart from those that Apply commits, so the lock lasts across all the migrations of a
  // run.
  RunLock(sql::Pool& pool, const context::Context& ctx) : pool_(pool), session_(ctx) {}
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;
  // Runs on each way out of Migrate. The body comes before session_ is destroyed, so the release
  // goes out on the connection that holds the lock. Its result is dropped: a destructor has no
  // caller to tell.
  ~RunLock() {
    if (held_) (void)pool_.Query(session_, "SELECT RELEASE_LOCK(" + std::string(kName) + ")");
  }

  error::Result<void> Take() {
    // GET_LOCK takes its time-out in seconds: 30 minutes become 1800.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(kLockWait).count();
    auto rows = pool_.Query(session_, "SELECT GET_LOCK(" + std::string(kName) + ", ?)", {seconds});
    if (!rows) return error::Fail("taking the migration lock failed: " + rows.error().Message());
    std::int64_t got = 0;
    if (auto scanned = (*rows)[0].Scan(got); !scanned) return error::Fail(scanned.error());
    // The server answers 1 when the lock was obtained and 0 when the wait ran out.
    if (got != 1) {
      return error::Fail(fmt::format(
          "another migrate has held this database's migration lock for {} minutes; nothing was "
          "applied",
          std::chrono::duration_cast<std::chrono::minutes>(kLockWait).count()));
    }
    // Set only after the answer 1, so a failed Take leaves the destructor nothing to release.
    held_ = true;
    return {};
  }

 private:
  // An SQL expression, not a finished name: the server fills in the connection's database, so
  // "blog" gives 'migrate blog'. The prefix takes 8 of the 64 characters, so databases whose names
  // agree in their first 56 share one lock and wait for each other.
  static constexpr std::string_view kName = "LEFT(CONCAT('migrate ', DATABASE()), 64)";

  sql::Pool& pool_;
  sql::Transaction session_;
  bool held_ = false;
};

// Every early return leaves the transaction without a commit; the error names the file, so the
// caller need not add it.
error::Result<void> Apply(sql::Pool& pool, const context::Context& ctx,
                          const Migration& migration) {
  sql::Transaction transaction(ctx);
  const auto statements = sql::SplitStatements(migration.text);
  for (std::size_t i = 0; i < statements.size(); ++i) {
    if (auto done = pool.Exec(transaction, statements[i].text); !done) {
      return error::Fail(fmt::format("{}: statement {} (line {}) failed: {}", migration.file, i + 1,
                                     statements[i].line, done.error().Message()));
    }
  }
  // Recorded before the commit and in the same transaction, so the version cannot be stored
  // without the migration's rows.
  if (auto recorded = RecordVersion(pool, transaction, migration.version); !recorded) {
    return error::Fail(fmt::format("{}: recording version {} failed: {}", migration.file,
                                   migration.version, recorded.error().Message()));
  }
  if (auto committed = transaction.Commit(); !committed) {
    return error::Fail(
        fmt::format("{}: commit failed: {}", migration.file, committed.error().Message()));
  }
  return {};
}

}  // namespace

error::Result<void> Migrate(sql::Pool& pool, const context::Context& ctx,
                            const std::vector<Migration>& migrations,
                            const std::function<void(const std::string&)>& report) {
  // Taken before the version is read: a version read first could be out of date once the wait
  // ends, and migrations already applied by the other run would be applied again.
  RunLock lock(pool, ctx);
  if (auto taken = lock.Take(); !taken) return taken;
  auto current = ReadVersion(pool, ctx);
  if (!current) {
    return error::Fail("reading the schema version failed: " + current.error().Message());
  }
  // Relies on the ascending order that OrderMigrations gives. With versions 1 to 4 and a database
  // at 2, this finds 3, and the loop below applies 3 and 4.
  auto pending = std::find_if(migrations.begin(), migrations.end(),
                              [&](const Migration& m) { return m.version > *current; });
  if (pending == migrations.end()) {
    const std::int64_t last = migrations.empty() ? 0 : migrations.back().version;
    report(*current > last
               ? fmt::format("database schema is at version {}, ahead of these "
                             "migrations (up to {}): nothing to apply",
                             *current, last)
               : fmt::format("database schema is at version {}: nothing to apply", *current));
    return {};
  }
  // The current version moves on only after Apply succeeds, so a failure message names the last
  // migration applied in full.
  for (; pending != migrations.end(); ++pending) {
    if (auto applied = Apply(pool, ctx, *pending); !applied) {
      return error::Fail(
          fmt::format("{}; the database stays at version {}", applied.error().Message(), *current));
    }
    *current = pending->version;
    report(fmt::format("applied {}: version {}", pending->file, pending->version));
  }
  return {};
}

}  // namespace schema
