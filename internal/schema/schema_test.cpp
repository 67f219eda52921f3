// The schema version against a real MariaDB server: reading it, the server's check,
// migrating a database of version 0 to the build's schema, and one run at a time.
#include "internal/schema/version.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "internal/schema/migrate.hpp"
#include "internal/schema/migrations.hpp"
#include "tests/support/database.hpp"
#include "tests/support/database_fixture.hpp"

namespace {

context::Background background;

class SchemaVersionTest : public ::testing::Test {
 protected:
  // A skip in SetUp also keeps the test body from running, so the tests need no check of their
  // own.
  void SetUp() override {
    if (!testsupport::DatabaseAvailable()) GTEST_SKIP() << "no test database (scripts/test)";
  }

  // ASSERT macros need a function returning void, so a failure to load is noted with EXPECT and an
  // empty list is returned.
  static std::vector<schema::Migration> RepositoryMigrations() {
    auto migrations = schema::LoadMigrations(testsupport::SourcePath("db/migrations"));
    EXPECT_TRUE(migrations) << migrations.error().Message();
    return migrations ? *migrations : std::vector<schema::Migration>{};
  }

  // Every table's definition, as the server writes it back.
  static std::vector<std::string> Definitions(testsupport::TestDatabase& database) {
    std::vector<std::string> definitions;
    // SHOW TABLES gives the name in its first column, SHOW CREATE TABLE the statement in its
    // second. The backticks keep a table name that is a reserved word valid.
    for (const auto& table : database.Query("SHOW TABLES")) {
      definitions.push_back(*database.Query("SHOW CREATE TABLE `" + *table[0] + "`")[0][1]);
    }
    return definitions;
  }
};

// The cases run in order and share their databases: the third empties the version table of the
// current one, and the fourth puts a row back with version 1000.
TEST_F(SchemaVersionTest, ReadsTheRecordedVersionAndRefusesOnlyADatabaseBehind) {
  const std::int64_t needed = schema::NeededVersion();
  testsupport::TestDatabase current("schema_current");
  testsupport::TestDatabase old("schema_old", testsupport::kSchemaVersion0);
  sql::Pool currentPool(testsupport::PoolOptions(current));
  sql::Pool oldPool(testsupport::PoolOptions(old));
  // Two cases share this text, because a missing version table and an empty one both read as
  // version 0.
  const std::string behind = "database schema is at version 0, this build needs " +
                             std::to_string(needed) + ": run migrate -config ../../config/.env";
  struct Case {
    const char* what;
    sql::Pool& pool;
    const char* change;  // run on the current database first, or nullptr
    std::int64_t version;
    std::string refusal;  // empty: the server starts
  };
  const Case cases[] = {
      {"loaded from db/schema.sql", currentPool, nullptr, needed, ""},
      {"no version table", oldPool, nullptr, 0, behind},
      {"an empty version table", currentPool, "DELETE FROM schema_version", 0, behind},
      {"ahead of the build", currentPool, "REPLACE INTO schema_version VALUES (1, 1000)", 1000, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.change != nullptr) current.Exec(c.change);
    auto version = schema::ReadVersion(c.pool, background);
    ASSERT_TRUE(version) << version.error().Message();
    EXPECT_EQ(*version, c.version);
    auto checked = schema::CheckVersion(c.pool, background, "../../config/.env");
    // An empty refusal stands for a database at the build's version and for one ahead of it;
    // CheckVersion passes both.
    if (c.refusal.empty()) {
      EXPECT_TRUE(checked) << checked.error().Message();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().Message(), c.refusal);
    }
  }
}

// db/schema.sql must stay what the migrations make of the schema of before them.
TEST_F(SchemaVersionTest, MigratingVersion0GivesTheTablesOfTheSchemaFile) {
  // One database starts from the present schema file, the other from the schema of version 0, and
  // only the second is migrated.
  testsupport::TestDatabase current("schema_current");
  testsupport::TestDatabase old("schema_old", testsupport::kSchemaVersion0);
  sql::Pool pool(testsupport::PoolOptions(old));
  const auto migrations = RepositoryMigrations();

  std::vector<std::string> lines;
  auto report = [&lines](const std::string& line) { lines.push_back(line); };
  ASSERT_TRUE(schema::Migrate(pool, background, migrations, report));
  std::vector<std::string> applied;
  for (const auto& m : migrations)
    applied.push_back("applied " + m.file + ": version " + std::to_string(m.version));
  EXPECT_EQ(lines, applied);
  // Compares what the server made of the statements, so differences in layout between the schema
  // file and the migrations do not count.
  EXPECT_EQ(Definitions(old), Definitions(current));
  // The definitions say nothing about rows, so the recorded version is compared separately: the
  // schema file has to insert the same row that migrating leaves.
  EXPECT_EQ(old.Query("SELECT id, version FROM schema_version"),
            current.Query("SELECT id, version FROM schema_version"));

  // The report lambda appends to this same vector, so it is emptied before the second run. That
  // run finds no version above the recorded one and reports a single line.
  lines.clear();
  ASSERT_TRUE(schema::Migrate(pool, background, migrations, report));
  EXPECT_EQ(lines, std::vector<std::string>{"database schema is at version " +
                                            std::to_string(schema::NeededVersion()) +
                                            ": nothing to apply"});
}

// Version 1000 is above every migration, so Migrate finds none pending and returns before it
// applies or records anything.
TEST_F(SchemaVersionTest, ADatabaseAheadOfTheMigrationsIsLeftAlone) {
  testsupport::TestDatabase current("schema_current");
  current.Exec("REPLACE INTO schema_version VALUES (1, 1000)");
  sql::Pool pool(testsupport::PoolOptions(current));
  std::vector<std::string> lines;
  ASSERT_TRUE(schema::Migrate(pool, background, RepositoryMigrations(),
                              [&lines](const std::string& line) { lines.push_back(line); }));
  EXPECT_EQ(lines, std::vector<std::string>{
                       "database schema is at version 1000, ahead of these migrations (up to " +
                       std::to_string(schema::NeededVersion()) + "): nothing to apply"});
  EXPECT_EQ(current.Query("SELECT version FROM schema_version")[0][0], "1000");
}

TEST_F(SchemaVersionTest, ASecondRunWaitsForTheFirstAndThenFindsNothingPending) {
  testsupport::TestDatabase old("schema_old", testsupport::kSchemaVersion0);
  const auto migrations = RepositoryMigrations();
  // The test's own session plays the first run: it holds the lock while it migrates.
  const std::string lock = "LEFT(CONCAT('migrate ', DATABASE()), 64)";
  // The expression has to give the same name as RunLock::kName in migrate.cpp, or the second run
  // would take a different lock and not wait. The time-out 0 makes the server answer at once, and
  // "1" means this session has the lock.
  ASSERT_EQ(old.Query("SELECT GET_LOCK(" + lock + ", 0)")[0][0], "1");
  // The pool opens connections of its own. That matters here, since a session that already holds a
  // named lock is granted it again without waiting.
  sql::Pool pool(testsupport::PoolOptions(old));
  std::vector<std::string> lines;
  // The other thread writes to lines, so the test may read them only after second.get() has
  // returned.
  auto second = std::async(std::launch::async, [&] {
    return schema::Migrate(pool, background, migrations,
                           [&lines](const std::string& line) { lines.push_back(line); });
  });
  // Finds a connection to this database whose running statement is the request for the lock. The
  // query does not count itself, as its own text begins with SELECT COUNT.
  const std::string waiting = "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = '" +
                              old.Name() + "' AND INFO LIKE 'SELECT GET_LOCK%'";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (old.Query(waiting)[0][0] != "1") {
    // The future from std::async waits in its destructor for the run to end, so leaving the test
    // with the lock still held would block until the run's own wait of 30 minutes was over.
    if (std::chrono::steady_clock::now() > deadline) {
      old.Exec("DO RELEASE_LOCK(" + lock + ")");  // so that the run, wherever it is, ends
      FAIL() << "the second run never asked for the lock";
    }
    std::this_thread::yield();
  }
  // Migrating starts only once the second run is seen waiting, so that run began while the
  // database was still at version 0.
  for (const auto& m : migrations) {
    old.Exec(m.text);
    old.Exec("REPLACE INTO schema_version VALUES (1, " + std::to_string(m.version) + ")");
  }
  // Lets the waiting run go on, now that the last version is recorded.
  old.Exec("DO RELEASE_LOCK(" + lock + ")");

  auto migrated = second.get();
  ASSERT_TRUE(migrated) << migrated.error().Message();
  // Had the second run read the version before it had the lock, it would have seen 0 and tried to
  // apply the migrations again, instead of reporting this one line.
  EXPECT_EQ(lines, std::vector<std::string>{"database schema is at version " +
                                            std::to_string(schema::NeededVersion()) +
                                            ": nothing to apply"});
}

}  // namespace
