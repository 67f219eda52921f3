// Transactions of the pool against a real MariaDB server: all or nothing, no retries inside.
#include "lib/sql/transaction.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "lib/sql/pool.hpp"
#include "tests/support/database.hpp"

namespace {

using namespace std::chrono_literals;

context::Background background;

class TransactionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (testsupport::DatabaseAvailable()) database_ = new testsupport::TestDatabase("sql_tx");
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

  static std::size_t Rows() { return database_->Query("SELECT url FROM t").size(); }

  static unsigned long ConnectionID(sql::Pool& pool, const context::Context& ctx) {
    auto rows = pool.Query(ctx, "SELECT CONNECTION_ID()");
    EXPECT_TRUE(rows) << rows.error().Message();
    std::int64_t id = 0;
    EXPECT_TRUE((*rows)[0].Scan(id));
    return static_cast<unsigned long>(id);
  }

  static void Kill(unsigned long threadID) {
    database_->Exec("KILL CONNECTION " + std::to_string(threadID));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    const std::string probe =
        "SELECT ID FROM information_schema.PROCESSLIST WHERE ID = " + std::to_string(threadID);
    while (!database_->Query(probe).empty()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "connection still alive";
      std::this_thread::yield();
    }
  }

  static testsupport::TestDatabase* database_;
};

testsupport::TestDatabase* TransactionTest::database_ = nullptr;

TEST_F(TransactionTest, StatementsShareOneConnectionAndShowOnlyAfterCommit) {
  sql::Pool pool(Options());
  sql::Transaction transaction(background);
  const unsigned long id = ConnectionID(pool, transaction);
  ASSERT_TRUE(pool.Exec(transaction, "INSERT INTO t (url) VALUES (?)", {"a"}));
  ASSERT_TRUE(pool.Exec(transaction, "INSERT INTO t (url) VALUES (?)", {"b"}));
  EXPECT_EQ(ConnectionID(pool, transaction), id);
  EXPECT_NE(ConnectionID(pool, background), id);  // other work is not drawn in
  EXPECT_EQ(Rows(), 0u);

  ASSERT_TRUE(transaction.Commit());
  EXPECT_EQ(Rows(), 2u);
}

TEST_F(TransactionTest, WithoutCommitEverythingIsRolledBackAndTheConnectionReused) {
  sql::Pool pool(Options());
  unsigned long id = 0;
  {
    sql::Transaction transaction(background);
    id = ConnectionID(pool, transaction);
    ASSERT_TRUE(pool.Exec(transaction, "INSERT INTO t (url) VALUES (?)", {"a"}));
  }
  EXPECT_EQ(Rows(), 0u);
  EXPECT_EQ(pool.IdleConnections(), 1u);
  // The reused connection is out of the transaction: its writes stay.
  EXPECT_EQ(ConnectionID(pool, background), id);
  ASSERT_TRUE(pool.Exec(background, "INSERT INTO t (url) VALUES (?)", {"b"}));
  EXPECT_EQ(Rows(), 1u);
}

TEST_F(TransactionTest, TheFirstFailureEndsTheTransactionAndKeepsItsKind) {
  ASSERT_NO_THROW(database_->Exec("INSERT INTO t (url) VALUES ('taken')"));
  sql::Pool pool(Options());
  sql::Transaction transaction(background);
  ASSERT_TRUE(pool.Exec(transaction, "INSERT INTO t (url) VALUES (?)", {"new"}));
  auto duplicate = pool.Exec(transaction, "INSERT INTO t (url) VALUES (?)", {"taken"});
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().GetKind(), error::Error::Kind::DuplicateKey);

  // Later statements do not reach the server; Commit reports the failure.
  auto later = pool.Exec(transaction, "INSERT INTO t (url) VALUES (?)", {"later"});
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().Message(), duplicate.error().Message());
  auto committed = transaction.Commit();
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().Message(), duplicate.error().Message());
  EXPECT_EQ(database_->Query("SELECT url FROM t").size(), 1u);
}

TEST_F(TransactionTest, ALostConnectionIsNeverRetriedAndIsClosed) {
  sql::Pool pool(Options());
  {
    sql::Transaction transaction(background);
    ASSERT_TRUE(pool.Exec(transaction, "INSERT INTO t (url) VALUES (?)", {"before"}));
    Kill(ConnectionID(pool, transaction));
    // Outside a transaction this would be tried again on a new connection.
    ASSERT_FALSE(pool.Exec(transaction, "INSERT INTO t (url) VALUES (?)", {"after"}));
    ASSERT_FALSE(transaction.Commit());
  }
  EXPECT_EQ(Rows(), 0u);
  EXPECT_EQ(pool.OpenConnections(), 0u);
  EXPECT_EQ(pool.IdleConnections(), 0u);
}

TEST_F(TransactionTest, ATransactionThatRanNothingCommitsWithoutAConnection) {
  sql::Pool pool(Options());
  sql::Transaction transaction(background);
  EXPECT_TRUE(transaction.Commit());
  EXPECT_EQ(pool.OpenConnections(), 0u);
}

}  // namespace
