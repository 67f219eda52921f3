// Creation, loading and removal of throwaway test databases, and the settings that reach them.
#include "tests/support/database.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "lib/sql/mysql_api.hpp"

namespace testsupport {

namespace {

std::string EnvOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// mysql_error describes the latest call on the handle, so build this before making another one.
std::runtime_error Failure(MYSQL* handle, std::string_view what) {
  return std::runtime_error(std::string(what) + ": " + mysql_error(handle));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// Keeps the MySQL client types out of the header, which only declares this struct.
struct TestDatabase::Link {
  sql::capi::ConnectionHandle handle;
};

bool DatabaseAvailable() {
  // Only presence is tested: a variable set to an empty string still counts.
  for (const char* name : {"BLOG_DB_HOST", "BLOG_DB_PORT", "BLOG_DB_USER", "BLOG_DB_PASSWORD"}) {
    if (std::getenv(name) == nullptr) return false;
  }
  return true;
}

DatabaseServer ServerFromEnvironment() {
  return {EnvOrEmpty("BLOG_DB_HOST"), EnvOrEmpty("BLOG_DB_PORT"), EnvOrEmpty("BLOG_DB_USER"),
          EnvOrEmpty("BLOG_DB_PASSWORD")};
}

TestDatabase::TestDatabase(std::string_view prefix, std::string_view schemaFile)
    : server_(ServerFromEnvironment()) {
  // The process id separates test processes running at once, the counter the databases of one
  // process: prefix blog_test in process 4242 gives blog_test_4242_0, then blog_test_4242_1.
  static std::atomic<int> counter{0};
  name_ = std::string(prefix) + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++);

  sql::capi::EnsureLibrary();
  sql::capi::ConnectionHandle handle(mysql_init(nullptr));
  if (!handle) throw std::runtime_error("mysql_init failed");
  // Without this, the client library would take the host "localhost" to mean the Unix socket and
  // ignore the port.
  const unsigned int protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(handle.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
  mysql_optionsv(handle.get(), MYSQL_OPT_PROTOCOL, &protocol);
  // No database is named because it does not exist yet. CLIENT_MULTI_STATEMENTS lets Exec send
  // several statements in one text, as the DROP and CREATE pair below does.
  if (mysql_real_connect(handle.get(), server_.host.c_str(), server_.user.c_str(),
                         server_.password.c_str(), nullptr,
                         static_cast<unsigned int>(std::atoi(server_.port.c_str())), nullptr,
                         CLIENT_MULTI_STATEMENTS) == nullptr) {
    throw Failure(handle.get(), "cannot connect to the test database server");
  }
  // Exec and Query reach the server through link_, so it must be set before the first Exec.
  link_ = std::make_unique<Link>(Link{std::move(handle)});
  // A process id can come round again, so a database of the same name left by an earlier run is
  // dropped first.
  Exec("DROP DATABASE IF EXISTS `" + name_ + "`; CREATE DATABASE `" + name_ +
       "` CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci");
  // Selected before the schema loads, so that unqualified table names there and in later calls
  // resolve to this database.
  if (mysql_select_db(link_->handle.get(), name_.c_str()) != 0)
    throw Failure(link_->handle.get(), "USE");
  Exec(ReadFile(SourcePath(schemaFile)));
}

// The result of the query is ignored, since throwing from a destructor would end the test program.
TestDatabase::~TestDatabase() {
  const std::string drop = "DROP DATABASE IF EXISTS `" + name_ + "`";
  mysql_real_query(link_->handle.get(), drop.data(), drop.size());
}

void TestDatabase::Exec(std::string_view sql) {
  MYSQL* handle = link_->handle.get();
  if (mysql_real_query(handle, sql.data(), sql.size()) != 0)
    throw Failure(handle, std::string(sql));
  // Every result of a multi-statement text must be consumed, and each can fail.
  for (;;) {
    if (MYSQL_RES* result = mysql_store_result(handle)) mysql_free_result(result);
    // 0 means another result is waiting, -1 that there are no more, and a positive value that a
    // later statement failed.
    const int next = mysql_next_result(handle);
    if (next == -1) break;
    if (next > 0) throw Failure(handle, std::string(sql));
  }
}

// Reads a single result, so pass one statement: a second one's result would stay unread and make
// the next command on this connection fail as out of sync.
std::vector<std::vector<std::optional<std::string>>> TestDatabase::Query(std::string_view sql) {
  MYSQL* handle = link_->handle.get();
  if (mysql_real_query(handle, sql.data(), sql.size()) != 0)
    throw Failure(handle, std::string(sql));
  sql::capi::ResultHandle result(mysql_store_result(handle));
  std::vector<std::vector<std::optional<std::string>>> rows;
  if (!result) {
    // A null result is normal for a statement without rows, such as INSERT; a nonzero column count
    // shows that rows were due and could not be fetched.
    if (mysql_field_count(handle) != 0) throw Failure(handle, std::string(sql));
    return rows;
  }
  const unsigned int count = mysql_num_fields(result.get());
  while (MYSQL_ROW row = mysql_fetch_row(result.get())) {
    // Lengths belong to the row just fetched, and they keep values that contain zero bytes whole.
    const unsigned long* lengths = mysql_fetch_lengths(result.get());
    auto& out = rows.emplace_back();
    for (unsigned int i = 0; i < count; ++i) {
      if (row[i] == nullptr) {
        out.emplace_back(std::nullopt);
      } else {
        out.emplace_back(std::string(row[i], lengths[i]));
      }
    }
  }
  return rows;
}

std::string SourcePath(std::string_view relative) {
  return EnvOrEmpty("BLOG_SOURCE_DIR") + "/" + std::string(relative);
}

Settings DatabaseSettings(const TestDatabase& db) {
  return {{"DB_HOST", db.Host()},
          {"DB_PORT", db.Port()},
          {"DB_NAME", db.Name()},
          {"DB_USER", db.User()},
          {"DB_PASSWORD", db.Password()}};
}

}  // namespace testsupport
