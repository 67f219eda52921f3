// The fixture of the tests that run the pool against a real MariaDB server: one
// throwaway database per test binary, a fresh table `t` before each test, and
// pool options that reach it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "lib/sql/connection.hpp"
#include "tests/support/database.hpp"

namespace sql::testing {

// `Prefix` names the database (one per binary); tests skip without BLOG_DB_*.
template <const char* Prefix>
class DatabaseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (testsupport::DatabaseAvailable()) database_ = new testsupport::TestDatabase(Prefix);
  }
  static void TearDownTestSuite() {
    delete database_;
    database_ = nullptr;
  }
  void SetUp() override {
    if (database_ == nullptr) GTEST_SKIP() << "BLOG_DB_* not set";
    database_->Exec(
        "DROP TABLE IF EXISTS t; CREATE TABLE t (id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY, "
        "url VARCHAR(255) NOT NULL UNIQUE) ENGINE=InnoDB");
  }

  static sql::Options Options() {
    const auto& server = database_->Server();
    sql::Options options;
    options.address.host = server.host;
    options.address.port = static_cast<unsigned int>(std::atoi(server.port.c_str()));
    options.address.user = server.user;
    options.address.password = server.password;
    options.address.database = database_->Name();
    return options;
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

  static inline testsupport::TestDatabase* database_ = nullptr;
};

}  // namespace sql::testing
