// The network side: the IPv4 listener, one event loop per thread and the connections they serve.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "lib/error/error.hpp"
#include "lib/http/dispatch.hpp"
#include "lib/http/request_stats.hpp"
#include "lib/http/server_limits.hpp"

namespace http {

struct ServerOptions : ServerLimits, ServerReports {
  unsigned networkThreads = 1;
};

// Serves HTTP/1.0 and HTTP/1.1 with keep-alive and the limits of
// ServerOptions. Each network thread runs its own event loop; the listener
// hands new connections to them in turn and a connection stays on its thread,
// so serving a request takes no lock. Requests that defer continue on the
// dispatcher's blocking pool and come back to their thread to be written. The
// time-outs are checked a few times per shortest time-out by each loop over
// its own waiting connections, so a wait ends up to a quarter of it late.
class Server {
 public:
  Server(const Dispatcher& dispatcher, ServerOptions options);
  // Stops and joins the network threads.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on "host:port" (IPv4; empty host: every local address; empty
  // port: one the system picks; a port that is not a number is looked up as
  // a service name). Returns the bound port.
  error::Result<unsigned short> Bind(const std::string& address);
  // Starts accepting and the network threads; Bind first.
  void Start();
  // Blocks until the listener fails, and returns that failure; returns a
  // failure with an empty message after Stop or RequestStop.
  error::Error Wait();
  // Makes Wait return; thread-safe (a signal watcher calls it).
  void RequestStop();
  // The orderly end of serving, from a thread that is not a network thread:
  // stops accepting at once (new connections are refused), closes the
  // connections that wait for a request, answers every request still coming
  // or running with "Connection: close", and waits until no connection is
  // left or `deadline` has passed. Returns the connections left then.
  // The network threads go on running; Stop ends them.
  std::size_t Drain(std::chrono::steady_clock::time_point deadline);
  // Stops accepting and the event loops and joins their threads. Requests
  // still on the blocking pool may post to the stopped loops; keep this
  // object until the pool has finished them.
  void Stop();

  // Connections being served now (not counting refused ones).
  std::size_t ActiveConnections() const noexcept;
  // The connections served at once (see ServerOptions::maxConnections).
  std::size_t ConnectionCap() const noexcept;
  // The counts of the requests answered so far, over every network thread.
  RequestStats Stats() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace http
