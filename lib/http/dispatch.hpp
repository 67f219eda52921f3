// Runs one request through the route table and the error handler; knows nothing of sockets.
#pragma once

#include <cstddef>
#include <string>

#include "lib/error/error.hpp"
#include "lib/http/context.hpp"
#include "lib/http/router.hpp"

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
  // The failure on its way to the error handler.
  error::Error failure;
  std::string matchPath;

  void Reset() noexcept {
    stage = Stage::Table;
    next = 0;
    recovering = false;
  }
};

// Status 400 with "Invalid http method" as plain text.
void AnswerInvalidMethod(RequestContext& ctx);

// The request-processing rules of the application: entries for the
// request's method tried in registration order, 404 "Cannot <method> <path>"
// or 405 with "Allow" past the end, failures to the error handler, a bare 500
// when that fails too. Read-only; Run may be called from any thread for
// different requests at once.
class Dispatcher {
 public:
  enum class Outcome {
    Done,      // the response is complete
    Deferred,  // call Run again with the same state where ctx.MayBlock() is true
  };

  // `errorHandler` may be empty: failures then get DefaultErrorHandler.
  Dispatcher(const Router& router, ErrorHandler errorHandler);

  // Starts (state.Reset()) or continues a request whose method is one of the
  // nine. Never throws: an exception no recovery entry covers, or one from
  // the error handler, ends as the bare 500.
  Outcome Run(RequestContext& ctx, DispatchState& state) const;

  // Hands a failure found before the table (an unreadable request) to the
  // error handler; continue with Run when it defers.
  Outcome Fail(RequestContext& ctx, DispatchState& state, error::Error failure) const;

 private:
  // Runs the table from state.next; a failure goes to state.failure.
  Outcome RunTable(RequestContext& ctx, DispatchState& state) const;
  Outcome RunErrorHandler(RequestContext& ctx, DispatchState& state) const;

  const Router& router_;
  ErrorHandler errorHandler_;
};

// Used when the application has none: the failure's status (500 for a failure
// without one) and its message as plain text.
error::Result<void> DefaultErrorHandler(RequestContext& ctx, const error::Error& failure);

}  // namespace http
