// Opening and testing the one database connection pool of the process.
#pragma once

#include <memory>
#include <string>

#include "internal/interfaces/env.hpp"
#include "lib/error/error.hpp"
#include "lib/sql/pool.hpp"

namespace db {

// The address text user:password@tcp(host:port)/name joined from the settings as
// read, untrimmed and with no client options. Holds the password: never log it.
std::string AddressText(const interfaces::IEnv& env);

// Builds the pool from the settings' address text and pings the server once over
// a first connection, which then stays in the pool. The pool keeps as many idle
// connections as the server has blocking threads. Errors: the address reader's
// message for a text it cannot read (such as a "/" or "?" in the database name),
// the client's message for an unreachable server, "Error N: text" for a refused
// login or a missing database. No message contains the password.
error::Result<std::shared_ptr<sql::Pool>> Init(const interfaces::IEnv& env);

}  // namespace db
