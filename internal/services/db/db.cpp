// The start-up step that opens the database.
#include "internal/services/db/db.hpp"

#include <utility>

#include "lib/context/context.hpp"
#include "lib/http/app.hpp"
#include "lib/sql/address.hpp"

namespace db {

std::string AddressText(const interfaces::IEnv& env) {
  return env.GetDBUser() + ":" + env.GetDBPassword() + "@tcp(" + env.GetDBHost() + ":" +
         env.GetDBPort() + ")/" + env.GetDBName();
}

error::Result<std::shared_ptr<sql::Pool>> Init(const interfaces::IEnv& env) {
  auto address = sql::ParseAddress(AddressText(env));
  if (!address) return error::Fail(std::move(address.error()));
  sql::Options options;
  options.address = std::move(*address);
  // Every statement runs on a thread of the server's blocking pool, so that many
  // connections can be in use at once; keeping them all means no login in
  // steady state (and no socket left in TIME_WAIT per statement).
  options.maxIdle = http::Config{}.blockingThreads;
  auto pool = std::make_shared<sql::Pool>(std::move(options));
  if (auto pinged = pool->Ping(context::Background{}); !pinged)
    return error::Fail(std::move(pinged.error()));
  return pool;
}

}  // namespace db
