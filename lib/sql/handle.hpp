// The owner of one Connector/C connection, declared without the client library's
// headers so that lib/sql's own headers can hold it.
#pragma once

#include <memory>

// Connector/C's MYSQL; complete only where lib/sql/mysql_api.hpp is included.
struct st_mysql;

namespace sql::capi {

// Closes the connection (mysql_close).
struct ConnectionCloser {
  void operator()(st_mysql* handle) const noexcept;
};

// Move-only owner of an open or half-open connection.
using ConnectionHandle = std::unique_ptr<st_mysql, ConnectionCloser>;

}  // namespace sql::capi
