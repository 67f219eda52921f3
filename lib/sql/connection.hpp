// One client connection to the database server and the statements run on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "lib/error/error.hpp"
#include "lib/sql/address.hpp"
#include "lib/sql/arg.hpp"
#include "lib/sql/mysql_api.hpp"
#include "lib/sql/rows.hpp"

namespace sql {

struct Options {
  Address address;
  // A server that stops answering fails the statements that need it instead of
  // holding their threads forever.
  std::chrono::seconds connectTimeout{5};
  std::chrono::seconds readTimeout{30};
  std::chrono::seconds writeTimeout{30};
  // Idle connections kept open for reuse; more are closed when handed back.
  std::size_t maxIdle = 2;
  // Whether a statement with arguments is prepared and executed in one round
  // trip (mariadb_stmt_execute_direct) or in two (prepare, then execute).
  bool oneRoundTrip = true;
  // Whether an idle connection is checked for a close by the server before reuse.
  // Only tests turn it off, to reach the retry after a failed prepare.
  bool checkBeforeReuse = true;
};

// The outcome of a write: the generated id of an insert and the rows it changed.
struct ExecResult {
  std::int64_t lastInsertId = 0;
  std::int64_t rowsAffected = 0;
};

// How one statement failed on one connection.
struct Failure {
  error::Error error;
  // A client error: the connection is no longer usable and must be closed.
  bool broken = false;
  // The connection was lost before the statement could run, so trying it again
  // elsewhere cannot run it twice.
  bool notSent = false;
};

template <class T>
using Attempt = std::expected<T, Failure>;

// The "?" placeholders of `statement` outside quoted text, quoted names and
// comments, as the server's parser counts them under its default SQL mode (a
// backslash escapes in strings); executable comments ("/*!", "/*M!") count as
// code. A statement goes out in one round trip only when this
// matches its number of arguments, since they are sent before the server has
// counted them.
std::size_t CountPlaceholders(std::string_view statement);

// An open, logged-in connection: utf8mb4 with collation utf8mb4_general_ci (45)
// announced in the handshake, TCP without TLS, keep-alive on, no auto-reconnect.
// Move-only; not for concurrent use.
class Connection {
 public:
  // Connects and logs in. The error is the client's message or "Error N: text"
  // from the server.
  static error::Result<Connection> Open(const Options& options);

  // With arguments the statement is prepared, executed once and closed; without,
  // it is sent as plain text. Results are read whole before returning.
  Attempt<Rows> Query(std::string_view statement, std::span<const Arg> args);
  Attempt<ExecResult> Exec(std::string_view statement, std::span<const Arg> args);
  Attempt<void> Ping();

  // False when the server has closed the connection or sent something unasked;
  // costs one poll, no round trip.
  bool LooksAlive() const;
  // The server's id of this connection (for KILL in tests).
  unsigned long ServerThreadID() const;

 private:
  Connection(capi::ConnectionHandle handle, bool oneRoundTrip)
      : handle_(std::move(handle)), oneRoundTrip_(oneRoundTrip) {}

  capi::ConnectionHandle handle_;
  bool oneRoundTrip_;
};

}  // namespace sql
