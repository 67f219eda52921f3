// A throwaway database on the test MariaDB server, loaded with the blog's schema.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// Where the test server listens and who may log in, from BLOG_DB_HOST, BLOG_DB_PORT,
// BLOG_DB_USER and BLOG_DB_PASSWORD.
struct DatabaseServer {
  std::string host;
  std::string port;
  std::string user;
  std::string password;
};

// True when all four BLOG_DB_* variables are set (scripts/test always sets them).
// Tests that need the database call GTEST_SKIP() when this is false.
bool DatabaseAvailable();

// The server named by the environment; empty fields where a variable is missing.
DatabaseServer ServerFromEnvironment();

// One fresh database, named from a prefix, the process id and a counter, created on
// the test server and loaded with db/schema.sql or another schema file (a path under
// BLOG_SOURCE_DIR).
// The destructor drops it. Construction throws std::runtime_error when the server
// cannot be reached or the schema does not load. Not thread-safe: one test thread
// at a time may call Exec or Query.
class TestDatabase {
 public:
  explicit TestDatabase(std::string_view prefix = "blog_test",
                        std::string_view schemaFile = "db/schema.sql");
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const std::string& Name() const noexcept { return name_; }
  const DatabaseServer& Server() const noexcept { return server_; }
  const std::string& Host() const noexcept { return server_.host; }
  const std::string& Port() const noexcept { return server_.port; }
  const std::string& User() const noexcept { return server_.user; }
  const std::string& Password() const noexcept { return server_.password; }

  // Runs one or more statements separated by ";" in this database (statements on
  // the server as a whole, such as CREATE USER or KILL, work too); throws
  // std::runtime_error with the server's message on failure.
  void Exec(std::string_view sql);
  // Runs one statement and returns its rows; NULL is std::nullopt.
  std::vector<std::vector<std::optional<std::string>>> Query(std::string_view sql);

 private:
  struct Link;
  DatabaseServer server_;
  std::string name_;
  std::unique_ptr<Link> link_;
};

// `relative` (such as "db/migrations") under the repository, BLOG_SOURCE_DIR.
std::string SourcePath(std::string_view relative);

// The blog's tables as they stood before the schema carried a version: version 0.
inline constexpr char kSchemaVersion0[] = "tests/fixtures/schema_version_0.sql";

// Keys and values of one configuration file of the app.
using Settings = std::map<std::string, std::string>;

// DB_HOST, DB_PORT, DB_NAME, DB_USER and DB_PASSWORD of `db`: the settings that point
// the app at it.
Settings DatabaseSettings(const TestDatabase& db);

}  // namespace testsupport
