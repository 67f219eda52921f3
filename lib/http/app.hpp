// The HTTP application: settings, the ordered route table and the server that serves it.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "lib/error/error.hpp"
#include "lib/http/background.hpp"
#include "lib/http/context.hpp"
#include "lib/http/method.hpp"
#include "lib/http/request_stats.hpp"
#include "lib/http/server_limits.hpp"

namespace view {
class Engine;
}

namespace http {

// The limits of ServerLimits, the reports of ServerReports, and what the App itself needs.
struct Config : ServerLimits, ServerReports {
  // Loaded when the App is made; a load failure prints "views: <message>" on stdout.
  std::shared_ptr<view::Engine> views;
  ErrorHandler errorHandler;
  std::string appName;
  bool disableStartupMessage = true;
  // Network threads, each with its own event loop; 0 means one per core the
  // process may run on (its CPU affinity).
  unsigned networkThreads = 0;
  // Threads that run handlers which wait on other servers (see RequestContext::Defer).
  unsigned blockingThreads = 64;
};

// How long an orderly stop (App::Shutdown) waits for each part of its work.
struct StopLimits {
  // For the requests in flight and the connections that carry them.
  std::chrono::milliseconds requests{10000};
  // Then for the Background parts to finish their queued work (mails).
  std::chrono::milliseconds background{5000};
};

// What an orderly stop left unfinished.
struct StopOutcome {
  std::size_t connectionsLeft = 0;  // still open when the requests' time ran out
  bool backgroundLeft = false;      // a part had queued work when its time ran out
  bool Complete() const noexcept { return connectionsLeft == 0 && !backgroundLeft; }
};

// Routes and middleware are tried in registration order. Register everything
// before Listen; the table is read-only while serving.
//
// Threads. Start starts all of them, in this order: the blocking pool
// (Config::blockingThreads), the Background parts registered with
// AddBackground (the metrics sampler, the static-file sweeper, the
// failure-mail sender: each runs on a thread of its own and never serves a
// request), then the network loops (Config::networkThreads). Stop ends the
// network loops, then the pool once its requests are done, then the parts;
// Shutdown first lets the requests in flight and the parts' queues finish.
// Every request starts on the network loop of its connection, and its
// middleware, handler and error handler run there, so they must not wait: a
// wait there holds up every connection of that loop. RequestContext::MayBlock
// is false there, and the database pool refuses statements. A route added
// with RunOn::BlockingPool, and an entry that calls ctx.Defer() when it finds
// it must wait after all, continue on a blocking-pool thread (MayBlock true)
// from that entry on; the answer is written by the network loop again.
class App {
 public:
  explicit App(Config config);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // A middleware step for every path that begins with `prefix` (byte for byte).
  // A HeadOnly step (see Reads) runs when the request head is complete; the
  // request reaches a later entry, or the body is read, only when it passes on.
  // `label` names the step in the request counts (see Stats) when it answers
  // by itself; empty: "middleware " and the prefix.
  void Use(std::string prefix, MethodSet methods, Middleware step,
           Reads reads = Reads::WholeRequest, std::string label = {});
  // From here on, an exception escaping a later entry becomes a failure
  // (the thrown error::Error itself, or its text) for the error handler.
  void UseRecovery(std::string prefix, MethodSet methods);
  // A route; `pattern` may end in ":name" or ":name<int>" parameters. A
  // handler that waits on a database or another server on every request runs
  // on the blocking pool from its start (RunOn::BlockingPool); the steps before
  // it still answer on the network thread. A route that takes longer bodies
  // than Config::bodyLimit says how long in `bodyLimit` (see BodyLimit).
  void Add(MethodSet methods, std::string pattern, Handler handler,
           RunOn runOn = RunOn::NetworkThread, BodyLimit bodyLimit = {});
  // A part whose thread runs while the application serves (see above). The
  // App shares ownership; register before Start.
  void AddBackground(std::shared_ptr<Background> part);

  // Listens on "host:port" (host empty: every IPv4 address; port empty: any
  // free port; a service name is looked up) and serves until the listener
  // fails. Returns only with that failure.
  error::Result<void> Listen(const std::string& address);

  // Binds like Listen and serves on background threads; returns the bound
  // port. Listen is Start plus Wait.
  error::Result<unsigned short> Start(const std::string& address);
  // After Start: blocks until the listener fails (that failure) or
  // RequestStop is called (success).
  error::Result<void> Wait();
  // Makes Wait return; thread-safe, and safe from a signal watcher's thread.
  void RequestStop();
  // The orderly stop, on the thread that started serving: stops accepting,
  // lets the requests in flight finish within `limits.requests` (keep-alive
  // connections close after their answer, idle ones at once), then gives the
  // Background parts `limits.background` to finish their queued work, and
  // stops everything as Stop does. When something was left unfinished, the
  // threads that still hold it are not waited for (the caller ends the
  // process); the outcome says what was left.
  StopOutcome Shutdown(StopLimits limits = {});
  // Has the request log open its file again (RequestLog::Reopen); thread-safe.
  void ReopenLogs();
  // Stops serving and joins every thread; waits for deferred requests still
  // running on the blocking pool, then stops the Background parts. Also done
  // by the destructor.
  void Stop();
  // Connections being served now (refused ones over the limit not counted).
  std::size_t ActiveConnections() const noexcept;
  // How many it serves at once while serving (see Config::maxConnections); 0 before.
  std::size_t ConnectionCap() const noexcept;
  // The counts of the requests answered so far (empty before Start).
  RequestStats Stats() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace http
