// One client connection to the database server and the statements run on it.
// Used by the pool and transactions inside lib/sql; others go through sql::Pool.
#pragma once

#include <expected>
#include <span>
#include <string_view>
#include <utility>

#include "lib/error/error.hpp"
#include "lib/sql/arg.hpp"
#include "lib/sql/handle.hpp"
#include "lib/sql/options.hpp"
#include "lib/sql/rows.hpp"

namespace sql {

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
  // Prepares and executes the statement, with or without arguments, and hands
  // each row to `each` as the server sends it (an unbuffered fetch). A failure
  // of `each` ends the stream: the rest of the result is not read, and the
  // connection is reported broken, since it still holds the unread rows.
  Attempt<void> Stream(std::string_view statement, std::span<const Arg> args,
                       const RowHandler& each);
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
