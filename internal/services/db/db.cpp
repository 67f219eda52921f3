// The start-up step that opens the database.
#include "internal/services/db/db.hpp"

#include <utility>

#include "lib/context/context.hpp"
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
  options.maxIdle = kIdleConnections;
  auto pool = std::make_shared<sql::Pool>(std::move(options));
  if (auto pinged = pool->Ping(context::Background{}); !pinged)
    return error::Fail(std::move(pinged.error()));
  return pool;
}

}  // namespace db
