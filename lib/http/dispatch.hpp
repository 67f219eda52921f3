// Runs one request through the route table and the error handler; knows nothing of sockets.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "lib/error/error.hpp"
#include "lib/http/context.hpp"
#include "lib/http/router.hpp"

namespace view {
class Engine;
}

namespace http {

// Where a request stands in the table, kept by the connection between the run
// on the network thread and its continuation on the blocking pool. Its
// buffers keep their capacity from one request to the next.
struct DispatchState {
  enum class Stage { Table, ErrorHandler, Done };
  Stage stage = Stage::Table;
  // The entry to try next (after a deferral: the entry that deferred).
  std::size_t next = 0;
  // A recovery entry was passed: exceptions become failures from here on.
  bool recovering = false;
  // Set by RunHead while it runs: the table stops at the first entry that
  // needs the body.
  bool headOnly = false;
  // The entry that ended the request (a route, or a step that answered by
  // itself); kNoEntry when none did (no route matched, or the request was
  // unreadable).
  static constexpr std::size_t kNoEntry = static_cast<std::size_t>(-1);
  std::size_t answeredBy = kNoEntry;
  // The failure on its way to the error handler.
  error::Error failure;
  std::string matchPath;

  void Reset() noexcept {
    stage = Stage::Table;
    next = 0;
    recovering = false;
    headOnly = false;
    answeredBy = kNoEntry;
  }
};

// Status 400 with "Invalid http method" as plain text.
void AnswerInvalidMethod(RequestContext& ctx);

class BlockingPool;

// The request-processing rules of the application: entries for the
// request's method tried in registration order, 404 "Cannot <method> <path>"
// or 405 with "Allow" past the end, failures to the error handler, a bare 500
// when that fails too. A route added to run on the blocking pool, met on a
// network thread, and an entry that calls ctx.Defer() there leave the request
// Deferred; Continue (or ContinueOnPool) runs from that entry where the
// request may block. Read-only; any thread may run different
// requests at once.
class Dispatcher {
 public:
  enum class Outcome {
    Done,       // the response is complete
    Deferred,   // an entry must run where it may block: Continue with the same state
    NeedsBody,  // RunHead only: read the body, then Run with the same state
  };

  // `errorHandler` may be empty: failures then get DefaultErrorHandler.
  // `views` is the engine RequestContext::Render uses (none: Render fails).
  // `pool` runs ContinueOnPool's work; it may be null where that is not used.
  Dispatcher(const Router& router, ErrorHandler errorHandler, const view::Engine* views = nullptr,
             BlockingPool* pool = nullptr);

  // Runs a request whose method is one of the nine from where `state` stands
  // (state.Reset() first for a new request). Never throws: an exception no
  // recovery entry covers, or one from the error handler, ends as the bare 500.
  Outcome Run(RequestContext& ctx, DispatchState& state) const;

  // Runs a request whose head has arrived and whose body has not been read
  // (state.Reset() first): the HeadOnly steps and the route lookup, up to the
  // first entry that needs the body (a route, or a step that may read it),
  // where it stops with NeedsBody; Run then goes on from there once the body
  // is in, so no step runs twice. Done or Deferred as for Run when the request
  // was answered on its head (a step answered, a step failed, or no route
  // matched). A HeadOnly step that defers ends the head pass; it runs again,
  // after the body, where it may defer.
  Outcome RunHead(RequestContext& ctx, DispatchState& state) const;

  // The body limit of the route the request's method and path reach (see
  // BodyLimit), `fallback` when it declares none; uses state.matchPath. And the
  // largest any route declares, at least `fallback`.
  std::size_t BodyLimit(RequestContext& ctx, DispatchState& state, std::size_t fallback) const;
  std::size_t LargestBodyLimit(std::size_t fallback) const noexcept;

  // Hands a failure found before the table (an unreadable request) to the
  // error handler; Continue when it defers.
  Outcome Fail(RequestContext& ctx, DispatchState& state, error::Error failure) const;

  // Finishes a request that Run or Fail left Deferred, on the calling thread,
  // which may block: ctx.MayBlock() is true meanwhile. An entry that defers
  // again fails the request.
  void Continue(RequestContext& ctx, DispatchState& state) const;
  // Continue on the blocking pool, then `then` on the pool thread. `ctx` and
  // `state` must live until `then` has run (a `then` that owns them does it).
  void ContinueOnPool(RequestContext& ctx, DispatchState& state, std::function<void()> then) const;

  // The entries of the table (DispatchState::answeredBy is below it) and the
  // label of each (Entry::label), in order.
  std::size_t EntryCount() const noexcept { return router_.Size(); }
  std::vector<std::string> EntryLabels() const;

 private:
  // Runs the table from state.next; a failure goes to state.failure.
  Outcome RunTable(RequestContext& ctx, DispatchState& state) const;
  Outcome RunErrorHandler(RequestContext& ctx, DispatchState& state) const;

  const Router& router_;
  ErrorHandler errorHandler_;
  const view::Engine* views_;
  BlockingPool* pool_;
};

// Used when the application has none: the failure's status (500 for a failure
// without one) and its message as plain text.
error::Result<void> DefaultErrorHandler(RequestContext& ctx, const error::Error& failure);

}  // namespace http
