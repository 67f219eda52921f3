// The pool and its statements against a real MariaDB server.
#include "lib/sql/pool.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/sql/database_test_fixture.hpp"
#include "lib/sql/transaction.hpp"

namespace {

using namespace std::chrono_literals;

context::Background background;

constexpr char kSqlPoolDatabase[] = "sql_pool";

class PoolTest : public sql::testing::DatabaseTest<kSqlPoolDatabase> {
 protected:
  // The value of one session counter of the pool's (single) connection.
  static long SessionCounter(sql::Pool& pool, const std::string& name) {
    auto rows = pool.Query(background, "SHOW SESSION STATUS LIKE '" + name + "'");
    EXPECT_TRUE(rows) << rows.error().Message();
    std::string variable, value;
    EXPECT_TRUE((*rows)[0].Scan(variable, value));
    return std::stol(value);
  }
};

TEST_F(PoolTest, AnnouncesTheCollationAndSendsNothingOnOpen) {
  sql::Pool pool(PoolOptions());
  // The first statement on a fresh connection: only it has been counted.
  auto rows =
      pool.Query(background,
                 "SELECT @@collation_connection, @@character_set_results, VARIABLE_VALUE FROM "
                 "information_schema.SESSION_STATUS WHERE VARIABLE_NAME = 'QUESTIONS'");
  ASSERT_TRUE(rows) << rows.error().Message();
  std::string collation, results, questions;
  ASSERT_TRUE((*rows)[0].Scan(collation, results, questions));
  EXPECT_EQ(collation, "utf8mb4_general_ci");
  EXPECT_EQ(results, "utf8mb4");
  EXPECT_EQ(questions, "1");
}

TEST_F(PoolTest, PreparesOnlyStatementsWithPlaceholdersAndClosesThem) {
  sql::Pool pool(PoolOptions());
  ASSERT_TRUE(pool.Query(background, "SELECT 1"));
  const long prepared = SessionCounter(pool, "Com_stmt_prepare");
  const long closed = SessionCounter(pool, "Com_stmt_close");
  ASSERT_TRUE(pool.Query(background, "SELECT 2"));
  ASSERT_TRUE(pool.Exec(background, "INSERT INTO t (url) VALUES ('plain')"));
  EXPECT_EQ(SessionCounter(pool, "Com_stmt_prepare"), prepared);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.Query(background, "SELECT ?", {i}));
  ASSERT_TRUE(pool.Exec(background, "INSERT INTO t (url) VALUES (?)", {"bound"}));
  EXPECT_EQ(SessionCounter(pool, "Com_stmt_prepare"), prepared + 4);
  EXPECT_EQ(SessionCounter(pool, "Com_stmt_execute") - SessionCounter(pool, "Com_stmt_close"),
            prepared - closed);
  EXPECT_EQ(SessionCounter(pool, "Com_stmt_close"), closed + 4);
  EXPECT_EQ(pool.OpenConnections(), 1u);
}

TEST_F(PoolTest, BindsAndReadsEveryKindOfValue) {
  sql::Pool pool(PoolOptions());
  const std::string russian = "Привет, мир — «ёлка» 🎄";
  const std::string longText(300000, 'x');
  struct Nullable {
    std::string String;
    bool Valid = false;
  };
  const Nullable absent;
  const Nullable present{"есть", true};
  for (bool prepared : {true, false}) {
    SCOPED_TRACE(prepared ? "prepared" : "plain text");
    auto rows =
        prepared
            ? pool.Query(background,
                         "SELECT ?, ?, ?, ?, ?, ?, ?, CAST(? AS DATETIME), CAST(? AS DATETIME), ?",
                         {std::int64_t{-9007199254740993}, russian, nullptr, true, false, absent,
                          present, "2024-03-05 07:08:09", "2024-03-05", longText})
            : pool.Query(background,
                         "SELECT -9007199254740993, '" + russian +
                             "', NULL, 1, 0, NULL, 'есть', CAST('2024-03-05 07:08:09' AS "
                             "DATETIME), CAST('2024-03-05' AS DATETIME), REPEAT('x', 300000)");
    ASSERT_TRUE(rows) << rows.error().Message();
    ASSERT_EQ(rows->Size(), 1u);
    std::int64_t number = 0;
    std::string text, dateTime, dateOnly, big;
    Nullable null{"stale", true}, none{"stale", true}, some;
    bool yes = false, no = true;
    ASSERT_TRUE((*rows)[0].Scan(number, text, null, yes, no, none, some, dateTime, dateOnly, big));
    EXPECT_EQ(number, -9007199254740993);
    EXPECT_EQ(text, russian);
    EXPECT_FALSE(null.Valid);
    EXPECT_EQ(null.String, "");
    EXPECT_TRUE(yes);
    EXPECT_FALSE(no);
    EXPECT_FALSE(none.Valid);
    EXPECT_TRUE(some.Valid);
    EXPECT_EQ(some.String, "есть");
    EXPECT_EQ(dateTime, "2024-03-05 07:08:09");
    EXPECT_EQ(dateOnly, "2024-03-05 00:00:00");
    EXPECT_EQ(big, longText);
  }
}

TEST_F(PoolTest, ReturnsTheGeneratedIdOfAnInsert) {
  sql::Pool pool(PoolOptions());
  auto first = pool.Exec(background, "INSERT INTO t (url) VALUES (?)", {"a"});
  ASSERT_TRUE(first) << first.error().Message();
  auto second = pool.Exec(background, "INSERT INTO t (url) VALUES (?)", {"b"});
  ASSERT_TRUE(second);
  auto plain = pool.Exec(background, "INSERT INTO t (url) VALUES ('c')");
  ASSERT_TRUE(plain);
  EXPECT_EQ(first->lastInsertId, 1);
  EXPECT_EQ(second->lastInsertId, 2);
  EXPECT_EQ(plain->lastInsertId, 3);
  auto deleted = pool.Exec(background, "DELETE FROM t WHERE id > ?", {1});
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->rowsAffected, 2);
}

TEST_F(PoolTest, ServerErrorsAreReportedOnceAndKeepTheConnection) {
  sql::Pool pool(PoolOptions());
  ASSERT_TRUE(pool.Exec(background, "INSERT INTO t (url) VALUES (?)", {"dup"}));
  const long prepared = SessionCounter(pool, "Com_stmt_prepare");
  struct Case {
    std::string statement;
    std::vector<sql::Arg> args;
    std::string message;
  };
  const Case cases[] = {
      {"INSERT INTO t (url) VALUES (?)",
       {"dup"},
       "Error 1062: Duplicate entry 'dup' for key 'url'"},
      {"SELECT id FROM missing WHERE id = ?",
       {1},
       "Error 1146: Table '" + database_->Name() + ".missing' doesn't exist"},
      {"SELEC 1",
       {},
       "Error 1064: You have an error in your SQL syntax; check the manual that corresponds to "
       "your MariaDB server version for the right syntax to use near 'SELEC 1' at line 1"},
      {"SELECT ?", {1, 2}, "sql: expected 1 arguments, got 2"},
  };
  for (const auto& c : cases) {
    auto result = pool.Exec(background, c.statement, c.args);
    ASSERT_FALSE(result) << c.statement;
    EXPECT_EQ(result.error().Message(), c.message);
  }
  // Not retried: one prepare for each of the three cases with placeholders.
  EXPECT_EQ(SessionCounter(pool, "Com_stmt_prepare"), prepared + 3);
  EXPECT_EQ(pool.OpenConnections(), 1u);
}

TEST_F(PoolTest, AThousandFailingStatementsLeakNothing) {
  sql::Pool pool(PoolOptions());
  ASSERT_TRUE(pool.Query(background, "SELECT 1"));
  const long prepared = SessionCounter(pool, "Com_stmt_prepare");
  const long closed = SessionCounter(pool, "Com_stmt_close");
  for (int i = 0; i < 1000; ++i) {
    // Prepares fine, fails while executing.
    auto rows = pool.Query(background, "SELECT ? + (SELECT 1 UNION SELECT 2)", {i});
    ASSERT_FALSE(rows);
    ASSERT_EQ(rows.error().Message(), "Error 1242: Subquery returns more than 1 row");
  }
  EXPECT_EQ(SessionCounter(pool, "Com_stmt_prepare") - prepared, 1000);
  EXPECT_EQ(SessionCounter(pool, "Com_stmt_close") - closed, 1000);
  EXPECT_EQ(pool.OpenConnections(), 1u);
  EXPECT_TRUE(pool.Query(background, "SELECT ?", {1}));
}

TEST_F(PoolTest, KeepsAtMostTwoIdleConnections) {
  sql::Pool pool(PoolOptions());
  std::vector<std::thread> threads;
  std::promise<void> start;
  std::shared_future<void> go = start.get_future().share();
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      go.wait();
      for (int i = 0; i < 50; ++i) {
        auto rows = pool.Query(background, "SELECT ?", {t * 100 + i});
        if (!rows || std::get<std::int64_t>(rows->Cell(0, 0)) != t * 100 + i) ++failures;
      }
    });
  }
  start.set_value();
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LE(pool.IdleConnections(), 2u);
  EXPECT_EQ(pool.OpenConnections(), pool.IdleConnections());
}

// Under load the pool keeps the connections it opened, up to maxIdle: every
// connection of the first load serves the second one too (a dropped and
// reopened connection would show a new server thread id). The second load may
// open more only where it ran more statements at once than the first did.
TEST_F(PoolTest, KeepsItsConnectionsForTheNextLoad) {
  sql::Options options = PoolOptions();
  options.maxIdle = 8;
  sql::Pool pool(options);
  auto load = [&] {
    std::vector<std::thread> threads;
    std::promise<void> start;
    std::shared_future<void> go = start.get_future().share();
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        go.wait();
        for (int i = 0; i < 50; ++i)
          if (!pool.Query(background, "SELECT ?", {t * 100 + i})) ++failures;
      });
    }
    start.set_value();
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
  };
  load();
  const auto first = pool.IdleThreadIDs();
  EXPECT_EQ(first.size(), pool.OpenConnections());
  EXPECT_LE(first.size(), 8u);
  load();
  const auto second = pool.IdleThreadIDs();
  EXPECT_LE(second.size(), 8u);
  const std::set<unsigned long> kept(second.begin(), second.end());
  for (const unsigned long id : first) EXPECT_TRUE(kept.contains(id)) << "dropped: " << id;
}

// Statements whose text holds a "?" that is not a placeholder still go out in
// one piece with their arguments bound in order, in both ways of sending them.
TEST_F(PoolTest, QuestionMarksInTextAreNotPlaceholders) {
  for (bool oneRoundTrip : {true, false}) {
    SCOPED_TRACE(oneRoundTrip ? "one round trip" : "two round trips");
    sql::Options options = PoolOptions();
    options.oneRoundTrip = oneRoundTrip;
    sql::Pool pool(options);
    auto rows = pool.Query(background,
                           "SELECT '?', ? /* ? */, \"?\", `?` FROM (SELECT 1 AS `?`) AS q -- ?\n"
                           "WHERE ? = 1",
                           {"bound", 1});
    ASSERT_TRUE(rows) << rows.error().Message();
    std::string quoted, bound, doubleQuoted;
    std::int64_t named = 0;
    ASSERT_TRUE((*rows)[0].Scan(quoted, bound, doubleQuoted, named));
    EXPECT_EQ(quoted, "?");
    EXPECT_EQ(bound, "bound");
    EXPECT_EQ(doubleQuoted, "?");
    EXPECT_EQ(named, 1);
  }
}

TEST_F(PoolTest, ACancelledContextSendsNothing) {
  struct CalledOff final : context::Context {
    bool Cancelled() const noexcept override { return true; }
    bool MayBlock() const noexcept override { return true; }
  } cancelled;
  sql::Pool pool(PoolOptions());
  auto rows = pool.Query(cancelled, "SELECT ?", {1});
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().Message(), "context canceled");
  EXPECT_EQ(pool.OpenConnections(), 0u);
}

// A request's context on a network thread, which must not wait on the server.
struct NetworkThread final : context::Context {
  bool Cancelled() const noexcept override { return false; }
  bool MayBlock() const noexcept override { return false; }
};

// Whatever the call, nothing is sent and no connection is taken: a debug build
// stops at once with the message (an assertion), an optimised one fails the
// call with it.
TEST(PoolRefusalTest, NothingRunsWhereTheCallerMayNotBlock) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  NetworkThread network;
  sql::Options options;  // nothing listens there: a call that tried would fail otherwise
  options.address.host = "127.0.0.1";
  options.address.port = 9;
  sql::Pool pool(options);
  auto messageOf = [](const auto& result) {
    return result ? std::string("ran") : result.error().Message();
  };
  const std::vector<std::pair<const char*, std::function<std::string()>>> calls = {
      {"Query", [&] { return messageOf(pool.Query(network, "SELECT ?", {1})); }},
      {"Exec", [&] { return messageOf(pool.Exec(network, "DO 1")); }},
      {"Ping", [&] { return messageOf(pool.Ping(network)); }},
      {"Query in a transaction",
       [&] {
         sql::Transaction transaction(network);
         return messageOf(pool.Query(transaction, "SELECT 1"));
       }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    std::string message;
    EXPECT_DEBUG_DEATH(message = call(), "sql: statement refused: this thread may not block");
#ifdef NDEBUG
    EXPECT_EQ(message,
              "sql: statement refused: this thread may not block (a request must defer to the "
              "blocking pool before it uses the database)");
#endif
  }
  EXPECT_EQ(pool.OpenConnections(), 0u);
}

TEST_F(PoolTest, AConnectionKilledBetweenCallsIsReplaced) {
  sql::Pool pool(PoolOptions());
  ASSERT_TRUE(pool.Query(background, "SELECT 1"));
  ASSERT_EQ(pool.IdleThreadIDs().size(), 1u);
  Kill(pool.IdleThreadIDs()[0]);
  auto rows = pool.Query(background, "SELECT 2");
  ASSERT_TRUE(rows) << rows.error().Message();
  EXPECT_EQ(std::get<std::int64_t>(rows->Cell(0, 0)), 2);
  EXPECT_EQ(pool.OpenConnections(), 1u);
}

// Without the check on reuse, the dead connection is only found when the
// statement's prepare goes out on it; a prepare runs nothing, so it is tried again.
TEST_F(PoolTest, ADeadConnectionFoundAtPrepareIsRetried) {
  sql::Options options = PoolOptions();
  options.checkBeforeReuse = false;
  sql::Pool pool(options);

  ASSERT_TRUE(pool.Query(background, "SELECT 1"));
  Kill(pool.IdleThreadIDs()[0]);
  auto inserted = pool.Exec(background, "INSERT INTO t (url) VALUES (?)", {"prepared"});
  ASSERT_TRUE(inserted) << inserted.error().Message();
  EXPECT_EQ(pool.OpenConnections(), 1u);
  EXPECT_EQ(database_->Query("SELECT url FROM t"),
            (std::vector<std::vector<std::optional<std::string>>>{{"prepared"}}));
}

// Two dead pooled connections use up the two tries that may take a pooled
// connection; the last try always opens a new one.
TEST_F(PoolTest, TheLastTryIsOnANewConnection) {
  sql::Options options = PoolOptions();
  options.checkBeforeReuse = false;
  sql::Pool pool(options);

  // Make the pool hold two connections at once: one insert waits on a row lock
  // held by the test's own connection while a second statement runs.
  database_->Exec("BEGIN; INSERT INTO t (url) VALUES ('held')");
  auto waiting = std::async(std::launch::async, [&] {
    return pool.Exec(background, "INSERT INTO t (url) VALUES (?)", {"held"});
  });
  const std::string probe =
      "SELECT ID FROM information_schema.PROCESSLIST WHERE DB = '" + database_->Name() +
      "' AND COMMAND = 'Execute' AND INFO LIKE 'INSERT INTO t (url) VALUES %'";
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (database_->Query(probe).empty()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::yield();
  }
  ASSERT_TRUE(pool.Query(background, "SELECT 1"));
  database_->Exec("ROLLBACK");
  ASSERT_TRUE(waiting.get());
  ASSERT_EQ(pool.IdleThreadIDs().size(), 2u);

  for (const unsigned long id : pool.IdleThreadIDs()) Kill(id);
  auto rows = pool.Query(background, "SELECT ?", {3});
  ASSERT_TRUE(rows) << rows.error().Message();
  EXPECT_EQ(std::get<std::int64_t>(rows->Cell(0, 0)), 3);
  EXPECT_EQ(pool.OpenConnections(), 1u);
}

// An insert whose connection dies while it runs may or may not have committed, so
// it must come back as a failure and never be sent a second time, whether it went
// as a prepared statement or as plain text.
TEST_F(PoolTest, AStatementKilledWhileRunningIsNotRetried) {
  struct Case {
    const char* statement;
    std::vector<sql::Arg> args;
    const char* command;  // as the server lists it while the statement runs
  };
  const Case cases[] = {{"INSERT INTO t (url) VALUES (?)", {"busy"}, "Execute"},
                        {"INSERT INTO t (url) VALUES ('busy')", {}, "Query"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    sql::Pool pool(PoolOptions());
    // Hold the unique key "busy" in an open transaction so the pool's insert waits.
    database_->Exec("BEGIN; INSERT INTO t (url) VALUES ('busy')");
    auto pending =
        std::async(std::launch::async, [&] { return pool.Exec(background, c.statement, c.args); });
    // Only a statement past its prepare: one killed while preparing may be retried.
    const std::string running = "SELECT ID FROM information_schema.PROCESSLIST WHERE DB = '" +
                                database_->Name() + "' AND COMMAND = '" + c.command +
                                "' AND INFO LIKE 'INSERT INTO t (url) VALUES %'";
    std::set<std::string> killed;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (pending.wait_for(0s) != std::future_status::ready) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      for (const auto& row : database_->Query(running)) {
        if (killed.insert(*row[0]).second) database_->Exec("KILL CONNECTION " + *row[0]);
      }
      std::this_thread::yield();
    }
    database_->Exec("ROLLBACK");
    auto result = pending.get();
    ASSERT_FALSE(result);
    // Whether the server's goodbye arrives before the socket closes is a race.
    EXPECT_THAT(result.error().Message(),
                ::testing::AnyOf("Error 1927: Connection was killed",
                                 "Lost connection to server during query"));
    EXPECT_EQ(killed.size(), 1u);
    EXPECT_EQ(pool.OpenConnections(), 0u);
    EXPECT_TRUE(database_->Query("SELECT id FROM t").empty());
  }
}

TEST_F(PoolTest, AServerThatStopsAnsweringFailsTheStatement) {
  sql::Options options = PoolOptions();
  options.readTimeout = 1s;
  sql::Pool pool(options);
  const auto start = std::chrono::steady_clock::now();
  auto rows = pool.Query(background, "SELECT SLEEP(?)", {5});
  ASSERT_FALSE(rows);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  EXPECT_EQ(rows.error().Message(), "Lost connection to server during query");
  EXPECT_EQ(pool.OpenConnections(), 0u);
}

TEST_F(PoolTest, PingOpensOneConnectionAndKeepsIt) {
  sql::Pool pool(PoolOptions());
  ASSERT_TRUE(pool.Ping(background));
  EXPECT_EQ(pool.OpenConnections(), 1u);
  EXPECT_EQ(pool.IdleConnections(), 1u);
}

}  // namespace

namespace {

// Row `n` of the streamed test result: a number, a text whose length grows
// past the first buffer and falls back, and a NULL on every third row.
struct StreamedRow {
  std::int64_t n = 0;
  std::string text;
  struct {
    std::string String;
    bool Valid = false;
  } maybe;
};

TEST_F(PoolTest, StreamHandsOverEveryRowWholeAndInOrder) {
  sql::Pool pool(PoolOptions());
  // Lengths 1, 2000, ... up to 40,000 bytes of two-byte letters, then short again.
  constexpr char kStatement[] =
      "SELECT seq, REPEAT('ж', IF(seq <= 20, seq * 1000, 1)), IF(seq % 3 = 0, NULL, 'да') "
      "FROM seq_1_to_30 WHERE seq >= ? ORDER BY seq";
  std::vector<StreamedRow> seen;
  std::size_t openWhileStreaming = 0;
  auto streamed = pool.Stream(background, kStatement, {1}, [&](const sql::Row& row) {
    StreamedRow r;
    if (auto scanned = row.Scan(r.n, r.text, r.maybe); !scanned) return scanned;
    // The connection of the stream is busy: another statement takes a second one.
    if (r.n == 1) {
      EXPECT_TRUE(pool.Query(background, "SELECT 1"));
      openWhileStreaming = pool.OpenConnections();
    }
    seen.push_back(std::move(r));
    return error::Result<void>{};
  });
  ASSERT_TRUE(streamed) << streamed.error().Message();
  ASSERT_EQ(seen.size(), 30u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const std::int64_t n = static_cast<std::int64_t>(i) + 1;
    SCOPED_TRACE(n);
    EXPECT_EQ(seen[i].n, n);
    std::string expected;
    for (std::int64_t k = 0; k < (n <= 20 ? n * 1000 : 1); ++k) expected += "ж";
    EXPECT_EQ(seen[i].text, expected);
    EXPECT_EQ(seen[i].maybe.Valid, n % 3 != 0);
  }
  EXPECT_EQ(openWhileStreaming, 2u);
  EXPECT_EQ(pool.IdleConnections(), 2u) << "both connections go back to the pool";

  // No rows, and a statement without arguments, are streams too.
  int calls = 0;
  auto none = pool.Stream(background, "SELECT url FROM t", {}, [&](const sql::Row&) {
    ++calls;
    return error::Result<void>{};
  });
  EXPECT_TRUE(none) << none.error().Message();
  EXPECT_EQ(calls, 0);
}

TEST_F(PoolTest, AFailingRowHandlerEndsTheStreamAndItsConnection) {
  sql::Pool pool(PoolOptions());
  int calls = 0;
  // Far more rows than the stream reads: the connection is closed, not drained.
  auto streamed = pool.Stream(background, "SELECT seq, REPEAT('x', 1000) FROM seq_1_to_10000000",
                              {}, [&](const sql::Row&) -> error::Result<void> {
                                ++calls;
                                return error::Fail("stop here");
                              });
  ASSERT_FALSE(streamed);
  EXPECT_EQ(streamed.error().Message(), "stop here");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(pool.OpenConnections(), 0u);
  // A server error is the stream's result, and the connection stays.
  auto wrong = pool.Stream(background, "SELECT nope FROM t", {},
                           [](const sql::Row&) { return error::Result<void>{}; });
  ASSERT_FALSE(wrong);
  EXPECT_THAT(wrong.error().Message(), ::testing::StartsWith("Error 1054: "));
  EXPECT_EQ(pool.IdleConnections(), 1u);
  EXPECT_TRUE(pool.Query(background, "SELECT 1"));
}

}  // namespace
