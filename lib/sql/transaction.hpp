// The writes of one unit of work on one pooled connection, between BEGIN and COMMIT.
#pragma once

#include <memory>

#include "lib/context/context.hpp"
#include "lib/error/error.hpp"

namespace sql {

class Connection;
class Pool;
struct Failure;

// A context that gathers every statement run under it into one database
// transaction. Hand it to the calls that should commit or fail together (in
// place of the request's own context); Pool sees it and runs those statements
// on one connection of its own.
//
// - BEGIN is sent with the first statement; a transaction that ran nothing
//   commits without a round trip.
// - Nothing inside a transaction is tried again: a connection lost on the way
//   fails that statement and every later one, and the connection is dropped.
// - After the first failed statement every later one fails with that error
//   without reaching the server.
// - Commit is explicit; the destructor rolls back whatever was not committed
//   and hands the connection back to the pool (or closes it when it is broken).
//
// Cancelled() is the parent's. One thread at a time; the pool must outlive it.
class Transaction final : public context::Context {
 public:
  explicit Transaction(const context::Context& parent);
  ~Transaction() override;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  bool Cancelled() const noexcept override { return parent_.Cancelled(); }

  // Makes the statements durable. Fails with the first failure of the
  // transaction, or with COMMIT's own; either way nothing of it is kept.
  error::Result<void> Commit();

 private:
  friend class Pool;
  struct State;

  // The connection of the transaction, opened and begun on first use.
  error::Result<Connection*> Connect(Pool& pool) const;
  // Marks the transaction failed after a statement failed with `failure`.
  void Abort(const Failure& failure) const;

  const context::Context& parent_;
  // Repositories receive their context by const reference, so the state that
  // statements change lives behind a pointer.
  std::unique_ptr<State> state_;
};

}  // namespace sql
