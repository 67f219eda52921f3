// The start-up step that opens the database.
#include "internal/services/db/db.hpp"

#include <utility>

#include "lib/context/context.hpp"
#include "lib/sql/address.hpp"

namespace db {

// Turns the database settings into a live connection pool and reports that pool's figures. Init
// only fixes the idle limit and hands over to Open, which joins the settings into text, parses it,
// builds the pool and pings. The first step that fails ends the chain with its own error.
std::string AddressText(const interfaces::IEnv& env) {
  return env.GetDBUser() + ":" + env.GetDBPassword() + "@tcp(" + env.GetDBHost() + ":" +
         env.GetDBPort() + ")/" + env.GetDBName();
}

error::Result<std::shared_ptr<sql::Pool>> Init(const interfaces::IEnv& env) {
  sql::Options options;
  options.maxIdle = kIdleConnections;
  return Open(env, std::move(options));
}

error::Result<std::shared_ptr<sql::Pool>> Open(const interfaces::IEnv& env, sql::Options options) {
  auto address = sql::ParseAddress(AddressText(env));
  if (!address) return error::Fail(std::move(address.error()));
  options.address = std::move(*address);
  auto pool = std::make_shared<sql::Pool>(std::move(options));
  if (auto pinged = pool->Ping(context::Background{}); !pinged)
    return error::Fail(std::move(pinged.error()));
  return pool;
}

interfaces::PoolFigures database::Figures() const {
  const std::size_t open = pool_->OpenConnections();
  // Open and idle counts come from two separate calls, so connections may change in between; the
  // comparison below keeps the unsigned subtraction from wrapping.
  const std::size_t idle = pool_->IdleConnections();
  return {
      .inUse = open > idle ? open - idle : 0, .idle = idle, .opened = pool_->OpenedConnections()};
}

}  // namespace db
