// The fixture of the tests that need the blog's database: one throwaway database per
// test suite on the test MariaDB server, and the ways the tests reach it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "lib/sql/options.hpp"
#include "tests/support/database.hpp"

namespace testsupport {

// Pool options that reach `database`.
inline sql::Options PoolOptions(const TestDatabase& database) {
  const DatabaseServer& server = database.Server();
  sql::Options options;
  options.address.host = server.host;
  options.address.port = static_cast<unsigned int>(std::stoul(server.port));
  options.address.user = server.user;
  options.address.password = server.password;
  options.address.database = database.Name();
  return options;
}

// `Prefix` names the database that every test of the suite shares; a suite whose tests
// need empty tables calls EmptyTables() in its SetUp. Every test is skipped when BLOG_DB_*
// are not set; a server that cannot make the database fails the suite in SetUpTestSuite.
// A derived SetUp calls DatabaseSuite::SetUp() first and returns when IsSkipped().
template <const char* Prefix>
class DatabaseSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (DatabaseAvailable()) database_ = std::make_unique<TestDatabase>(Prefix);
  }
  static void TearDownTestSuite() { database_.reset(); }
  void SetUp() override {
    if (database_ == nullptr) {
      GTEST_SKIP() << "no test database: BLOG_DB_HOST, BLOG_DB_PORT, BLOG_DB_USER and "
                      "BLOG_DB_PASSWORD must all be set (scripts/test sets them)";
    }
  }

  // Pool options that reach the suite's database.
  static sql::Options PoolOptions() { return testsupport::PoolOptions(*database_); }

  // DB_HOST, DB_PORT, DB_NAME, DB_USER and DB_PASSWORD for the app binary.
  static Settings AppSettings() { return DatabaseSettings(*database_); }

  // Removes every row of the blog's tables and restarts their ids at 1.
  static void EmptyTables() {
    database_->Exec("TRUNCATE article; TRUNCATE tag; TRUNCATE article_tag");
  }

  // Ends a connection from the server's side, as a restart or a time-out would.
  static void Kill(unsigned long threadID) {
    database_->Exec("KILL CONNECTION " + std::to_string(threadID));
    // KILL returns before the server has closed the socket; wait until it is gone.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const std::string probe =
        "SELECT ID FROM information_schema.PROCESSLIST WHERE ID = " + std::to_string(threadID);
    while (!database_->Query(probe).empty()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline)
          << "connection " << threadID << " still alive";
      std::this_thread::yield();
    }
  }

  static inline std::unique_ptr<TestDatabase> database_;
};

}  // namespace testsupport
