// A pool of database connections shared by every thread of the process.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "lib/context/context.hpp"
#include "lib/error/error.hpp"
#include "lib/sql/arg.hpp"
#include "lib/sql/options.hpp"
#include "lib/sql/rows.hpp"

namespace sql {

class Connection;
class Transaction;

// Opens connections on demand with no upper limit and keeps at most
// Options::maxIdle of them idle for reuse. Thread-safe; no lock is held while a
// connection talks to the server.
//
// A statement is tried again only when it cannot have reached the server: when
// its connection was found lost while preparing. It then gets up to two tries on
// a pooled or new connection and a last one on a new connection. A connection
// lost while executing returns the error, so a write never runs twice. A client
// error closes the connection; a server error ("Error N: text") leaves it pooled.
//
// A statement whose context is a Transaction runs on that transaction's
// connection instead, and is never tried again (see lib/sql/transaction.hpp).
//
// Statements and Ping refuse a context whose MayBlock() is false (a request on
// a network thread): they fail with "sql: statement refused: this thread may
// not block ..." before taking a connection. A debug build (no NDEBUG) aborts
// there with that message instead, as an assertion would.
class Pool {
 public:
  // Connects to nothing yet; the first statement or Ping opens a connection.
  explicit Pool(Options options);
  // Closes the idle connections.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Runs a statement and returns all its rows. With arguments the statement is
  // prepared on the server; without, it is sent as plain text.
  error::Result<Rows> Query(const context::Context& ctx, std::string_view statement,
                            std::span<const Arg> args = {});
  error::Result<Rows> Query(const context::Context& ctx, std::string_view statement,
                            std::initializer_list<Arg> args) {
    return Query(ctx, statement, std::span<const Arg>(args.begin(), args.size()));
  }
  // Runs a statement that returns no rows.
  error::Result<ExecResult> Exec(const context::Context& ctx, std::string_view statement,
                                 std::span<const Arg> args = {});
  error::Result<ExecResult> Exec(const context::Context& ctx, std::string_view statement,
                                 std::initializer_list<Arg> args) {
    return Exec(ctx, statement, std::span<const Arg>(args.begin(), args.size()));
  }
  // Runs a statement and hands its rows to `each` one at a time, as the server
  // sends them: only the row being handled is held in memory, however large
  // the result. The statement is always prepared on the server. The connection
  // stays busy until the last row, so `each` may run other statements (on other
  // connections) but should not take long. A failure of `each` ends the stream
  // and is returned; the connection is then closed instead of draining the
  // unread rows. Tried again like Query, before any row was handed over only.
  error::Result<void> Stream(const context::Context& ctx, std::string_view statement,
                             std::span<const Arg> args, const RowHandler& each);
  error::Result<void> Stream(const context::Context& ctx, std::string_view statement,
                             std::initializer_list<Arg> args, const RowHandler& each) {
    return Stream(ctx, statement, std::span<const Arg>(args.begin(), args.size()), each);
  }
  // Takes a connection (opening one when none is idle), pings the server once and
  // hands the connection back. Not retried.
  error::Result<void> Ping(const context::Context& ctx);

  // Connections currently open, idle or in use.
  std::size_t OpenConnections() const noexcept { return open_.load(); }
  std::size_t IdleConnections() const;
  // Connections opened since the pool was made (logins to the server).
  std::uint64_t OpenedConnections() const noexcept {
    return opened_.load(std::memory_order_relaxed);
  }
  // The server's thread id of every idle connection (for tests that KILL one).
  std::vector<unsigned long> IdleThreadIDs() const;

 private:
  friend class Transaction;
  enum class Source { PooledOrNew, New };

  template <class T, class Op>
  error::Result<T> Run(const context::Context& ctx, Op op);
  template <class T, class Op>
  error::Result<T> RunInTransaction(const Transaction& transaction, Op op);
  error::Result<Connection> Acquire(Source source);
  void Release(Connection connection);
  void Discard(Connection connection);

  const Options options_;
  mutable std::mutex mutex_;
  // Connection is complete only in lib/sql's sources, which is why the
  // constructor and destructor are defined there.
  std::vector<Connection> idle_;
  std::atomic<std::size_t> open_{0};
  std::atomic<std::uint64_t> opened_{0};
};

}  // namespace sql
