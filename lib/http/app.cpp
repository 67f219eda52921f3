/*
 * Collects settings, routes and background parts, and on Start builds the objects that serve them:
 * a blocking pool, a dispatcher over the router and that pool, and a server over the dispatcher.
 * Each is handed a reference or pointer to the earlier ones, so the order of construction and
 * destruction matters. Whether the server pointer is set is what the other methods take as
 * "serving". Shutdown drains the server and then the parts before it hands over to Stop, which
 * takes everything down and may be called at any stage, even before Start or twice.
 */
#include "lib/http/app.hpp"

#include <cstdio>
#include <utility>
#include <vector>

#include "lib/http/detail/blocking_pool.hpp"
#include "lib/http/dispatch.hpp"
#include "lib/http/router.hpp"
#include "lib/http/server.hpp"
#include "lib/posix/usable_cores.hpp"
#include "lib/view/engine.hpp"

namespace http {

struct App::Impl {
  Config config;
  Router router;
  std::vector<std::shared_ptr<Background>> background;
  // Set once the parts have been started. It lets Stop leave them alone after a failed bind or on
  // a second call.
  bool backgroundStarted = false;
  // Made when serving starts; destroyed by Stop.
  std::unique_ptr<BlockingPool> pool;
  std::unique_ptr<Dispatcher> dispatcher;
  std::unique_ptr<Server> server;
};

App::App(Config config) : impl_(std::make_unique<Impl>()) {
  impl_->config = std::move(config);
  if (impl_->config.views) {
    auto loaded = impl_->config.views->Load();
    // A load failure is only reported; the App is still made and the engine is still handed to the
    // dispatcher later.
    if (!loaded) {
      std::fputs(("views: " + loaded.error().Message() + "\n").c_str(), stdout);
      std::fflush(stdout);
    }
  }
}

App::~App() { Stop(); }

void App::Use(std::string prefix, MethodSet methods, Middleware step, Reads reads,
              std::string label) {
  impl_->router.AddMiddleware(std::move(prefix), methods, std::move(step), reads, std::move(label));
}

void App::UseRecovery(std::string prefix, MethodSet methods) {
  impl_->router.AddRecovery(std::move(prefix), methods);
}

void App::Add(MethodSet methods, std::string pattern, Handler handler, RunOn runOn,
              BodyLimit bodyLimit) {
  impl_->router.AddRoute(methods, pattern, std::move(handler), runOn, bodyLimit);
}

void App::AddBackground(std::shared_ptr<Background> part) {
  impl_->background.push_back(std::move(part));
}

error::Result<unsigned short> App::Start(const std::string& address) {
  Impl& s = *impl_;
  if (s.server) return error::Fail(std::string("http: the application is already serving"));
  const Config& c = s.config;
  ServerOptions options;
  // Config and ServerOptions share these two bases, so each assignment copies just that part of
  // the settings. The thread count is not in them and is set separately.
  static_cast<ServerLimits&>(options) = c;
  static_cast<ServerReports&>(options) = c;
  options.networkThreads = c.networkThreads != 0 ? c.networkThreads : posix::UsableCores();
  s.pool = std::make_unique<BlockingPool>(c.blockingThreads);
  s.dispatcher =
      std::make_unique<Dispatcher>(s.router, c.errorHandler, c.views.get(), s.pool.get());
  s.server = std::make_unique<Server>(*s.dispatcher, options);
  // Binding comes before any part or loop is started, so a bad address leaves little to undo: Stop
  // destroys the server, dispatcher and pool, and Start can be called again.
  auto port = s.server->Bind(address);
  if (!port) {
    Stop();
    return port;
  }
  for (const auto& part : s.background) part->Start();
  s.backgroundStarted = true;
  s.server->Start();
  if (!c.disableStartupMessage) {
    std::printf("%s listening on port %u\n", c.appName.c_str(), static_cast<unsigned>(*port));
    std::fflush(stdout);
  }
  return port;
}

error::Result<void> App::Listen(const std::string& address) {
  auto port = Start(address);
  if (!port) return error::Fail(std::move(port.error()));
  return Wait();
}

error::Result<void> App::Wait() {
  if (!impl_->server) return error::Fail(std::string("http: the application is not serving"));
  error::Error failure = impl_->server->Wait();
  // An empty message means that Wait ended because a stop was requested, not because the listener
  // failed, so it is turned into success.
  if (failure.Message().empty()) return {};
  return error::Fail(std::move(failure));
}

void App::ReopenLogs() {
  if (impl_->config.requestLog) impl_->config.requestLog->Reopen();
}

void App::RequestStop() {
  if (impl_->server) impl_->server->RequestStop();
}

StopOutcome App::Shutdown(StopLimits limits) {
  Impl& s = *impl_;
  StopOutcome outcome;
  // Nothing is being served: the default outcome reports nothing left over, so Complete() is true.
  if (!s.server) return outcome;
  using Clock = std::chrono::steady_clock;
  outcome.connectionsLeft = s.server->Drain(Clock::now() + limits.requests);
  // The loops end either way; a request still on the blocking pool may hang
  // on its database for longer than anyone should wait, so the pool is
  // joined only when no connection is left.
  s.server->Stop();
  // This time starts only after the requests are done with, so slow requests do not use it up. All
  // parts share the one deadline: with 5 s, a first part that takes 4 s leaves 1 s for the others.
  const Clock::time_point deadline = Clock::now() + limits.background;
  for (auto part = s.background.rbegin(); part != s.background.rend(); ++part) {
    // The loop goes on after a part that did not finish, so that each one gets its chance to
    // drain.
    if (!(*part)->Drain(deadline)) outcome.backgroundLeft = true;
  }
  // With work left over, the pool and the parts stay as they are. A later Stop, the destructor's
  // included, would wait for that work, which is why the caller is expected to end the process.
  if (outcome.Complete()) Stop();
  return outcome;
}

void App::Stop() {
  Impl& s = *impl_;
  // After Shutdown this is the second Stop of the same server.
  if (s.server) s.server->Stop();
  // Deferred requests finish (their answers go nowhere) before the loops they
  // post to are destroyed.
  s.pool.reset();
  s.server.reset();
  s.dispatcher.reset();
  // Last: a deferred request's error handler may still have queued a mail.
  if (s.backgroundStarted) {
    // In reverse order of registration, so a part may rely on those registered before it until it
    // has stopped.
    for (auto part = s.background.rbegin(); part != s.background.rend(); ++part) (*part)->Stop();
    s.backgroundStarted = false;
  }
}

std::size_t App::ActiveConnections() const noexcept {
  return impl_->server ? impl_->server->ActiveConnections() : 0;
}

std::size_t App::ConnectionCap() const noexcept {
  return impl_->server ? impl_->server->ConnectionCap() : 0;
}

RequestStats App::Stats() const { return impl_->server ? impl_->server->Stats() : RequestStats{}; }

}  // namespace http
