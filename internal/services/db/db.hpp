// Opening and testing the one database connection pool of the process.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "internal/interfaces/database.hpp"
#include "internal/interfaces/env.hpp"
#include "lib/error/error.hpp"
#include "lib/sql/pool.hpp"

namespace db {

// Idle connections the pool keeps. Every statement runs on a thread of the
// server's blocking pool (64 threads), so as many connections can be in use at
// once; keeping them all means no login in steady state (and no socket left in
// TIME_WAIT per statement).
inline constexpr std::size_t kIdleConnections = 64;

// The address text user:password@tcp(host:port)/name joined from the settings as
// read, untrimmed and with no client options. Holds the password: never log it.
std::string AddressText(const interfaces::IEnv& env);

// Builds the pool (keeping kIdleConnections) from the settings' address text and
// pings the server once over a first connection, which then stays in the pool.
// Errors: the address reader's message for a text it cannot read (such as a "/"
// or "?" in the database name), the client's message for an unreachable server,
// "Error N: text" for a refused login or a missing database. No message contains
// the password.
error::Result<std::shared_ptr<sql::Pool>> Init(const interfaces::IEnv& env);

// Init with other pool options (such as cmd/migrate's longer waits); their
// address is replaced by the settings'.
error::Result<std::shared_ptr<sql::Pool>> Open(const interfaces::IEnv& env, sql::Options options);

// The pool as the health check and the metrics see it.
class database final : public interfaces::IDatabase {
 public:
  explicit database(std::shared_ptr<sql::Pool> pool) : pool_(std::move(pool)) {}
  error::Result<void> Ping(const context::Context& ctx) override { return pool_->Ping(ctx); }
  interfaces::PoolFigures Figures() const override;

 private:
  std::shared_ptr<sql::Pool> pool_;
};

}  // namespace db
