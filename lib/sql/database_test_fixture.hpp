// The fixture of the tests that run the pool against a real MariaDB server: the
// suite's throwaway database with a fresh table `t` before each test.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/database_fixture.hpp"

namespace sql::testing {

// `Prefix` names the database (one per suite); tests skip without BLOG_DB_*.
template <const char* Prefix>
class DatabaseTest : public testsupport::DatabaseSuite<Prefix> {
 protected:
  void SetUp() override {
    testsupport::DatabaseSuite<Prefix>::SetUp();
    if (this->IsSkipped()) return;
    this->database_->Exec(
        "DROP TABLE IF EXISTS t; CREATE TABLE t (id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY, "
        "url VARCHAR(255) NOT NULL UNIQUE) ENGINE=InnoDB");
  }
};

}  // namespace sql::testing
