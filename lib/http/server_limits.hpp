// What the server allows its clients and adds to its answers: set through the App's Config.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "lib/http/context.hpp"
#include "lib/http/request_log.hpp"
#include "lib/http/trusted_proxies.hpp"

namespace http {

struct ServerLimits {
  std::size_t bodyLimit = 4 * 1024 * 1024;
  // All request bodies being read at once share this many bytes; a request
  // whose body would pass it gets 503 and the connection closes.
  std::size_t bodyBudget = 64 * 1024 * 1024;
  // Request line and header fields together, blank line included.
  std::size_t headerLimit = 4096;
  // Connections served at once, and never more than the descriptor limit
  // (RLIMIT_NOFILE) leaves after `reservedDescriptors` and the server's own.
  // At the cap the oldest idle connection is closed to make room; with none
  // idle a new connection gets 503 and is closed.
  std::size_t maxConnections = 262144;
  // Descriptors the application keeps for other work (database connections,
  // files, mail).
  std::size_t reservedDescriptors = 64;
  // Connections from one client address at once; more get 503. 0: no cap.
  std::size_t maxConnectionsPerAddress = 256;
  // A request head that is not complete this long after its first byte, or a
  // body whose next piece takes longer, gets 408 and a close. 0: no limit.
  std::chrono::milliseconds readTimeout{30000};
  // A connection that waits longer than this for its next request (or its
  // first) is closed without an answer. 0: no limit.
  std::chrono::milliseconds idleTimeout{120000};
  // Added to every answer that does not set them, the server's own refusals
  // and unreadable-request answers included; htmlHeaders only to answers
  // whose Content-Type is text/html.
  HeaderList answerHeaders;
  HeaderList htmlHeaders;
  // Peers whose X-Forwarded-For names the client (RequestContext::
  // ClientAddress). Their own connections carry many clients, so they are not
  // held to maxConnectionsPerAddress (the connection cap still counts them).
  TrustedProxies trustedProxies;
};

// What the server reports about itself while it serves.
struct ServerReports {
  // Told about every request answered; null: none is logged.
  std::shared_ptr<RequestLog> requestLog;
  // With a period above 0, `watchdogPing` runs that often on a network
  // thread, but only while every network loop has run within the period:
  // one loop that hangs stops the pings.
  std::chrono::microseconds watchdogPeriod{0};
  std::function<void()> watchdogPing;
};

}  // namespace http
