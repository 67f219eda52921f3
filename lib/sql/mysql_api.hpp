// The one place that includes the MariaDB Connector/C headers, with owning holders
// for its handles. Included only by lib/sql's sources (and the test helper that
// talks to the server directly), never by a header that others include.
#pragma once

#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>

#include <memory>
#include <type_traits>

#include "lib/sql/handle.hpp"

static_assert(std::is_same_v<MYSQL, st_mysql>, "lib/sql/handle.hpp names MYSQL by its struct");

namespace sql::capi {

struct StatementCloser {
  void operator()(MYSQL_STMT* handle) const noexcept { mysql_stmt_close(handle); }
};
struct ResultFreer {
  void operator()(MYSQL_RES* handle) const noexcept { mysql_free_result(handle); }
};

// Move-only owners (with ConnectionHandle of lib/sql/handle.hpp): closing the
// statement on the server, freeing a result set.
using StatementHandle = std::unique_ptr<MYSQL_STMT, StatementCloser>;
using ResultHandle = std::unique_ptr<MYSQL_RES, ResultFreer>;

// Initialises the client library once per process; safe to call from any thread.
// False when that failed (every later call says the same; opening a connection reports it).
// (mysql_thread_init/end are no-ops in Connector/C 3, so threads need nothing more.)
bool EnsureLibrary();

// Client errors (CR_*, the 2000 and 5000 ranges) come from the client itself and
// mean the connection can no longer be trusted; every other code is the server's.
constexpr bool IsClientError(unsigned int code) noexcept {
  return (code >= CR_MIN_ERROR && code <= CR_MAX_ERROR) ||
         (code >= CER_MIN_ERROR && code <= CER_MAX_ERROR);
}

// Codes that say the connection is gone rather than that the statement was wrong.
constexpr bool IsConnectionLost(unsigned int code) noexcept {
  return code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST ||
         code == CR_SERVER_LOST_EXTENDED || code == CR_ERR_NET_READ || code == CR_ERR_NET_WRITE ||
         code == ER_CONNECTION_KILLED;
}

}  // namespace sql::capi
