// BEGIN on first use, no retries inside, COMMIT on request, ROLLBACK otherwise.
#include "lib/sql/transaction.hpp"

#include <optional>
#include <utility>

#include "lib/sql/connection.hpp"
#include "lib/sql/pool.hpp"

namespace sql {
namespace {

// BEGIN gets the tries of a statement outside a transaction: two on a pooled
// or new connection, the last on a new one.
constexpr int kBeginTries = 3;
constexpr int kBeginTriesOnPooled = 2;

}  // namespace

struct Transaction::State {
  Pool* pool = nullptr;
  std::optional<Connection> connection;
  bool broken = false;  // the connection can no longer be trusted
  bool finished = false;
  std::optional<error::Error> failure;
};

Transaction::Transaction(const context::Context& parent)
    : parent_(parent), state_(std::make_unique<State>()) {}

Transaction::~Transaction() {
  State& state = *state_;
  if (!state.connection) return;
  bool reusable = !state.broken;
  if (reusable && !state.finished) reusable = state.connection->Exec("ROLLBACK", {}).has_value();
  if (reusable) {
    state.pool->Release(std::move(*state.connection));
  } else {
    state.pool->Discard(std::move(*state.connection));
  }
}

error::Result<Connection*> Transaction::Connect(Pool& pool) const {
  State& state = *state_;
  if (state.failure) return error::Fail(*state.failure);
  if (state.finished) return error::Fail("sql: transaction has already been committed");
  if (state.connection) {
    if (state.pool != &pool) return error::Fail("sql: transaction used with another pool");
    return &*state.connection;
  }
  // BEGIN alone may be tried again: until it succeeds nothing has run, and a
  // connection that failed it is closed with whatever it had started.
  error::Error last;
  for (int attempt = 0; attempt < kBeginTries; ++attempt) {
    auto connection =
        pool.Acquire(attempt < kBeginTriesOnPooled ? Pool::Source::PooledOrNew : Pool::Source::New);
    if (!connection) return error::Fail(std::move(connection.error()));
    auto begun = connection->Exec("BEGIN", {});
    if (begun) {
      state.pool = &pool;
      state.connection.emplace(std::move(*connection));
      return &*state.connection;
    }
    if (!begun.error().broken) {
      pool.Release(std::move(*connection));
      return error::Fail(std::move(begun.error().error));
    }
    pool.Discard(std::move(*connection));
    last = std::move(begun.error().error);
  }
  return error::Fail(std::move(last));
}

void Transaction::Abort(const Failure& failure) const {
  state_->failure = failure.error;
  if (failure.broken) state_->broken = true;
}

error::Result<void> Transaction::Commit() {
  State& state = *state_;
  if (state.failure) return error::Fail(*state.failure);
  if (state.finished) return {};
  if (!state.connection) {
    state.finished = true;
    return {};
  }
  auto committed = state.connection->Exec("COMMIT", {});
  if (!committed) {
    // Whether the server kept anything is unknown; the connection is not reused.
    state.broken = true;
    state.failure = committed.error().error;
    return error::Fail(std::move(committed.error().error));
  }
  state.finished = true;
  return {};
}

}  // namespace sql
