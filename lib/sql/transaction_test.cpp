// Transactions of the pool against a real MariaDB server: all or nothing, no retries inside.
#include "lib/sql/transaction.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "lib/sql/database_test_fixture.hpp"
#include "lib/sql/pool.hpp"

namespace {

using namespace std::chrono_literals;

// Serves as the context of work outside a transaction and as the parent of every transaction
// below. A transaction keeps only a reference to its parent, so this must outlive them all.
context::Background background;

// A named array because a string literal cannot be a template argument.
constexpr char kSqlTxDatabase[] = "sql_tx";

class TransactionTest : public sql::testing::DatabaseTest<kSqlTxDatabase> {
 protected:
  // Counts through `database_`, not through the pool under test, so rows of an open transaction do
  // not show.
  static std::size_t Rows() { return database_->Query("SELECT url FROM t").size(); }

  // The server's id of the connection that runs a statement under `ctx`. Equal ids mean a shared
  // connection. Under a fresh transaction this query is also the first statement, so it sends
  // BEGIN.
  static unsigned long ConnectionID(sql::Pool& pool, const context::Context& ctx) {
    auto rows = pool.Query(ctx, "SELECT CONNECTION_ID()");
    EXPECT_TRUE(rows) << rows.error().Message();
    std::int64_t id = 0;
    EXPECT_TRUE((*rows)[0].Scan(id));
    return static_cast<unsigned long>(id);
  }
};

TEST_F(TransactionTest, StatementsShareOneConnectionAndShowOnlyAfterCommit) {
  sql::Pool pool(PoolOptions());
  sql::Transaction transaction(background);
  const unsigned long id = ConnectionID(pool, transaction);
  ASSERT_TRUE(pool.Exec(transaction, "INSERT INTO t (url) VALUES (?)", {"a"}));
  ASSERT_TRUE(pool.Exec(transaction, "INSERT INTO t (url) VALUES (?)", {"b"}));
  EXPECT_EQ(ConnectionID(pool, transaction), id);
  // The transaction still holds its connection, so the pool has to serve this query from another
  // one.
  EXPECT_NE(ConnectionID(pool, background), id);  // other work is not drawn in
  EXPECT_EQ(Rows(), 0u);

  ASSERT_TRUE(transaction.Commit());
  EXPECT_EQ(Rows(), 2u);
}

TEST_F(TransactionTest, WithoutCommitEverythingIsRolledBackAndTheConnectionReused) {
  sql::Pool pool(PoolOptions());
  unsigned long id = 0;
  {
    // The inner scope ends the transaction before the checks: its destructor sends ROLLBACK and
    // releases the connection to the pool.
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
  // Stored outside the transaction, so that inserting 'taken' again breaks the unique key.
  ASSERT_NO_THROW(database_->Exec("INSERT INTO t (url) VALUES ('taken')"));
  sql::Pool pool(PoolOptions());
  sql::Transaction transaction(background);
  ASSERT_TRUE(pool.Exec(transaction, "INSERT INTO t (url) VALUES (?)", {"new"}));
  auto duplicate = pool.Exec(transaction, "INSERT INTO t (url) VALUES (?)", {"taken"});
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().GetKind(), error::Error::Kind::DuplicateKey);

  // Later statements do not reach the server; Commit reports the failure.
  auto later = pool.Exec(transaction, "INSERT INTO t (url) VALUES (?)", {"later"});
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().Message(), duplicate.error().Message());
  // Commit returns the stored failure and sends no COMMIT.
  auto committed = transaction.Commit();
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().Message(), duplicate.error().Message());
  // The one row is 'taken'. The transaction is still open at this point, so 'new' is uncommitted
  // and not visible here.
  EXPECT_EQ(database_->Query("SELECT url FROM t").size(), 1u);
}

TEST_F(TransactionTest, ALostConnectionIsNeverRetriedAndIsClosed) {
  sql::Pool pool(PoolOptions());
  {
    sql::Transaction transaction(background);
    ASSERT_TRUE(pool.Exec(transaction, "INSERT INTO t (url) VALUES (?)", {"before"}));
    // The id is asked through the transaction itself, so the connection killed is the one that
    // holds 'before'.
    Kill(ConnectionID(pool, transaction));
    // Outside a transaction this would be tried again on a new connection.
    ASSERT_FALSE(pool.Exec(transaction, "INSERT INTO t (url) VALUES (?)", {"after"}));
    ASSERT_FALSE(transaction.Commit());
  }
  EXPECT_EQ(Rows(), 0u);
  // The lost connection was marked broken, so the destructor discarded it without trying ROLLBACK,
  // and the pool counts it as neither open nor idle.
  EXPECT_EQ(pool.OpenConnections(), 0u);
  EXPECT_EQ(pool.IdleConnections(), 0u);
}

TEST_F(TransactionTest, ATransactionThatRanNothingCommitsWithoutAConnection) {
  sql::Pool pool(PoolOptions());
  sql::Transaction transaction(background);
  // Commit finds no connection in the state, marks the transaction finished and succeeds.
  EXPECT_TRUE(transaction.Commit());
  EXPECT_EQ(pool.OpenConnections(), 0u);
}

}  // namespace
