// How the pool connects to the database server and keeps its connections.
#pragma once

#include <chrono>
#include <cstddef>

#include "lib/sql/address.hpp"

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

}  // namespace sql
