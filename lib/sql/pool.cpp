// Connection reuse and the retry of statements whose connection was found lost.
#include "lib/sql/pool.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "lib/sql/connection.hpp"
#include "lib/sql/mysql_api.hpp"
#include "lib/sql/transaction.hpp"

namespace sql {

namespace {

// Attempts 0 and 1 may take an idle connection and attempt 2 must open a new one, so two dead idle
// connections cannot use up every try. This holds only while kTriesOnPooled is smaller than
// kTries.
constexpr int kTries = 3;
constexpr int kTriesOnPooled = 2;

error::Error Cancelled() { return error::Error("context canceled"); }

// A statement asked for where the caller may not wait, such as a request on a
// network thread that did not defer first. Refused before any connection is
// taken; a debug build stops the process instead, with the same message, so
// the first test that takes such a path shows it.
error::Result<void> RefuseWhereBlockingIsBarred(const context::Context& ctx) {
  if (ctx.MayBlock()) return {};
  constexpr const char* kMessage =
      "sql: statement refused: this thread may not block (a request must defer to the blocking "
      "pool before it uses the database)";
#ifndef NDEBUG
  std::fprintf(stderr, "%s\n", kMessage);
  std::abort();
#endif
  return error::Fail(std::string(kMessage));
}

}  // namespace

Pool::Pool(Options options) : options_(std::move(options)) { capi::EnsureLibrary(); }

Pool::~Pool() = default;

std::size_t Pool::IdleConnections() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

std::vector<unsigned long> Pool::IdleThreadIDs() const {
  std::lock_guard lock(mutex_);
  std::vector<unsigned long> ids;
  // The ids come in the order of idle_, so the last one belongs to the connection that Acquire
  // takes next.
  for (const auto& connection : idle_) ids.push_back(connection.ServerThreadID());
  return ids;
}

// Takes the most recently released connection first and discards those that fail the check until
// one passes or none is left. Each success must be paired with exactly one Release or Discard, or
// open_ stops matching the connections that exist.
error::Result<Connection> Pool::Acquire(Source source) {
  while (source == Source::PooledOrNew) {
    std::optional<Connection> reused;
    {
      std::lock_guard lock(mutex_);
      if (idle_.empty()) break;
      reused.emplace(std::move(idle_.back()));
      idle_.pop_back();
    }
    // The poll runs after the lock is dropped. The connection has already left idle_, so no other
    // thread can pick it up meanwhile.
    if (!options_.checkBeforeReuse || reused->LooksAlive()) return std::move(*reused);
    Discard(std::move(*reused));
  }
  auto opened = Connection::Open(options_);
  if (opened) {
    open_.fetch_add(1);
    opened_.fetch_add(1, std::memory_order_relaxed);
  }
  return opened;
}

void Pool::Release(Connection connection) {
  {
    std::lock_guard lock(mutex_);
    // The size test and the push share one lock, so threads releasing together cannot exceed
    // maxIdle. With maxIdle 2 and two already idle, a third is closed; with 0 nothing is kept.
    if (idle_.size() < options_.maxIdle) {
      idle_.push_back(std::move(connection));
      return;
    }
  }
  Discard(std::move(connection));
}

void Pool::Discard(Connection connection) {
  // Closing may write a goodbye to the server; it happens outside the lock.
  { Connection closing = std::move(connection); }
  // The inner scope has closed the connection by now, so a connection still being closed counts as
  // open.
  open_.fetch_sub(1);
}

template <class T, class Op>
error::Result<T> Pool::RunInTransaction(const Transaction& transaction, Op op) {
  if (transaction.Cancelled()) return error::Fail(Cancelled());
  auto connection = transaction.Connect(*this);
  if (!connection) return error::Fail(std::move(connection.error()));
  auto outcome = op(**connection);
  if (!outcome) {
    // Abort gets the whole failure first, because the next line moves the error out of it. The
    // connection stays with the transaction: it is neither released nor discarded here.
    transaction.Abort(outcome.error());
    return error::Fail(std::move(outcome.error().error));
  }
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*outcome);
  }
}

template <class T, class Op>
error::Result<T> Pool::Run(const context::Context& ctx, Op op) {
  if (auto refused = RefuseWhereBlockingIsBarred(ctx); !refused) {
    return error::Fail(std::move(refused.error()));
  }
  // Only the context object itself is examined: one that merely wraps a Transaction would run on a
  // pooled connection.
  if (auto* transaction = dynamic_cast<const Transaction*>(&ctx)) {
    return RunInTransaction<T>(*transaction, std::move(op));
  }
  error::Error last;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    if (ctx.Cancelled()) return error::Fail(Cancelled());
    auto connection = Acquire(attempt < kTriesOnPooled ? Source::PooledOrNew : Source::New);
    // A failed open ends the call at once, even with tries left; only a failure marked notSent
    // leads to another round.
    if (!connection) return error::Fail(std::move(connection.error()));
    auto outcome = op(*connection);
    if (outcome) {
      Release(std::move(*connection));
      if constexpr (std::is_void_v<T>) {
        return {};
      } else {
        return std::move(*outcome);
      }
    }
    Failure& failure = outcome.error();
    // The two flags are separate: broken decides what happens to the connection, notSent whether
    // the loop goes on.
    if (failure.broken) {
      Discard(std::move(*connection));
    } else {
      Release(std::move(*connection));
    }
    if (!failure.notSent) return error::Fail(std::move(failure.error));
    last = std::move(failure.error);
  }
  // Reached only when every try failed with notSent; the caller gets the error of the last one.
  return error::Fail(std::move(last));
}

error::Result<Rows> Pool::Query(const context::Context& ctx, std::string_view statement,
                                std::span<const Arg> args) {
  // Run calls this before returning, up to three times, so capturing by reference is enough and
  // the arguments must not be consumed.
  return Run<Rows>(ctx, [&](Connection& connection) { return connection.Query(statement, args); });
}

error::Result<ExecResult> Pool::Exec(const context::Context& ctx, std::string_view statement,
                                     std::span<const Arg> args) {
  return Run<ExecResult>(ctx,
                         [&](Connection& connection) { return connection.Exec(statement, args); });
}

error::Result<void> Pool::Stream(const context::Context& ctx, std::string_view statement,
                                 std::span<const Arg> args, const RowHandler& each) {
  return Run<void>(
      ctx, [&](Connection& connection) { return connection.Stream(statement, args, each); });
}

error::Result<void> Pool::Ping(const context::Context& ctx) {
  if (auto refused = RefuseWhereBlockingIsBarred(ctx); !refused) return refused;
  if (ctx.Cancelled()) return error::Fail(Cancelled());
  // Unlike Run, this does not look for a Transaction, so such a context pings a pooled connection
  // rather than the transaction's own.
  auto connection = Acquire(Source::PooledOrNew);
  if (!connection) return error::Fail(std::move(connection.error()));
  auto pinged = connection->Ping();
  if (pinged) {
    Release(std::move(*connection));
    return {};
  }
  if (pinged.error().broken) {
    Discard(std::move(*connection));
  } else {
    Release(std::move(*connection));
  }
  return error::Fail(std::move(pinged.error().error));
}

}  // namespace sql
