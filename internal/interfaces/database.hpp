// The database as the health check and the metrics see it: reachable or not, and its pool.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/context/context.hpp"
#include "lib/error/error.hpp"

namespace interfaces {

// How the connection pool stands now.
struct PoolFigures {
  std::size_t inUse = 0;     // connections running a statement
  std::size_t idle = 0;      // connections kept for the next statement
  std::uint64_t opened = 0;  // logins since start
};

// Thread-safe.
class IDatabase {
 public:
  virtual ~IDatabase() = default;
  // One round trip to the server on a pooled connection; waits, so `ctx`
  // must allow blocking.
  virtual error::Result<void> Ping(const context::Context& ctx) = 0;
  virtual PoolFigures Figures() const = 0;
};

}  // namespace interfaces
