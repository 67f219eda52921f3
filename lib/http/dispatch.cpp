/*
 * Carries a request through the route table and, on failure, the error handler, as a state machine
 * that can stop and resume. Run moves DispatchState from the Table stage to ErrorHandler or Done;
 * RunTable and RunErrorHandler do the work of the first two. A Deferred or NeedsBody outcome
 * leaves the stage and the entry index in place, so a later Run or Continue with the same state
 * picks up there. What changes during a run lives in the context and that state, not in the
 * Dispatcher.
 */
#include "lib/http/dispatch.hpp"

#include <exception>
#include <string>
#include <utility>

#include "lib/http/detail/blocking_pool.hpp"
#include "lib/http/detail/request_state.hpp"

namespace http {
namespace {

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

// Calls `f`; past a recovery entry, anything it throws becomes a failure:
// a thrown error::Error as it is, any other value as its text.
template <class F>
auto Guarded(bool recovering, F&& f) -> decltype(f()) {
  // Without a recovery entry the exception passes through to the catch in Run, which skips the
  // error handler.
  if (!recovering) return f();
  try {
    return f();
  } catch (const error::Error& e) {
    // Passing the error on whole keeps an HTTP status it may carry for the error handler.
    return error::Fail(e);
  } catch (const std::exception& e) {
    return error::Fail(std::string(e.what()));
  } catch (const std::string& s) {
    return error::Fail(s);
  } catch (const char* s) {
    // Building a std::string from a null pointer is undefined, so null becomes empty text.
    return error::Fail(std::string(s == nullptr ? "" : s));
  } catch (...) {
    return error::Fail(std::string("unknown exception"));
  }
}

// Keeps a body that is already there. RunErrorHandler calls this without a reset, so text the
// error handler wrote before failing stays, under status 500.
void AnswerBare500(RequestContext& ctx) {
  ctx.SetStatus(500);
  if (ctx.ResponseBody().empty()) ctx.SetBody("Internal Server Error");
}

}  // namespace

void AnswerInvalidMethod(RequestContext& ctx) {
  ctx.ResetResponse();
  ctx.SetStatus(400);
  ctx.SetHeader("Content-Type", kPlainText);
  ctx.SetBody("Invalid http method");
}

error::Result<void> DefaultErrorHandler(RequestContext& ctx, const error::Error& failure) {
  ctx.SetStatus(failure.IsHttp() ? failure.Status() : 500);
  ctx.SetHeader("Content-Type", kPlainText);
  ctx.SetBody(failure.Message());
  // Reporting success keeps RunErrorHandler from replacing this answer with the bare 500.
  return {};
}

Dispatcher::Dispatcher(const Router& router, ErrorHandler errorHandler, const view::Engine* views,
                       BlockingPool* pool)
    : router_(router), errorHandler_(std::move(errorHandler)), views_(views), pool_(pool) {
  // Filling in the default here lets RunErrorHandler call the handler without testing for an empty
  // one.
  if (!errorHandler_) errorHandler_ = DefaultErrorHandler;
}

Dispatcher::Outcome Dispatcher::Run(RequestContext& ctx, DispatchState& state) const {
  detail::RequestState& impl = detail::StateOf(ctx);
  impl.views = views_;
  try {
    if (state.stage == DispatchState::Stage::Table) {
      // Done from RunTable means only that the table is finished. A failure has moved the stage to
      // ErrorHandler, which the next check picks up in the same run.
      if (const Outcome outcome = RunTable(ctx, state); outcome != Outcome::Done) return outcome;
    }
    if (state.stage == DispatchState::Stage::ErrorHandler) return RunErrorHandler(ctx, state);
  } catch (...) {
    // Outside the recovery entry's reach (or from the error handler): the
    // request still gets an answer and the server goes on.
    impl.deferred = false;
    ctx.ResetResponse();
    AnswerBare500(ctx);
  }
  state.stage = DispatchState::Stage::Done;
  return Outcome::Done;
}

Dispatcher::Outcome Dispatcher::RunHead(RequestContext& ctx, DispatchState& state) const {
  // The flag holds for this pass only; left set, the Run that follows the body would stop again at
  // the same entry.
  state.headOnly = true;
  const Outcome outcome = Run(ctx, state);
  state.headOnly = false;
  return outcome;
}

std::size_t Dispatcher::BodyLimit(RequestContext& ctx, DispatchState& state,
                                  std::size_t fallback) const {
  detail::RequestState& impl = detail::StateOf(ctx);
  // Fills the same buffer RunTable fills when it starts at entry 0, so this may be called before
  // the run.
  MatchingPath(impl.path, state.matchPath);
  return router_.RouteBodyLimit(impl.method, state.matchPath, impl.path, fallback);
}

std::size_t Dispatcher::LargestBodyLimit(std::size_t fallback) const noexcept {
  return router_.LargestBodyLimit(fallback);
}

Dispatcher::Outcome Dispatcher::Fail(RequestContext& ctx, DispatchState& state,
                                     error::Error failure) const {
  // The reset must come first, since it puts the stage back to Table. The table is then skipped
  // and answeredBy stays kNoEntry.
  state.Reset();
  state.failure = std::move(failure);
  state.stage = DispatchState::Stage::ErrorHandler;
  return Run(ctx, state);
}

void Dispatcher::Continue(RequestContext& ctx, DispatchState& state) const {
  detail::RequestState& impl = detail::StateOf(ctx);
  impl.mayBlock = true;
  // The outcome can be dropped: with mayBlock set, a deferral in the table becomes a failure and
  // one in the error handler a bare 500, so neither returns Deferred.
  Run(ctx, state);
  impl.mayBlock = false;
}

void Dispatcher::ContinueOnPool(RequestContext& ctx, DispatchState& state,
                                std::function<void()> then) const {
  // Captures this, ctx and state by reference or pointer, so the dispatcher too must outlive the
  // job. Needs a non-null pool_.
  pool_->Post([this, &ctx, &state, then = std::move(then)] {
    Continue(ctx, state);
    then();
  });
}

std::vector<std::string> Dispatcher::EntryLabels() const {
  std::vector<std::string> labels;
  for (std::size_t i = 0; i < router_.Size(); ++i) labels.push_back(router_.At(i).label);
  return labels;
}

Dispatcher::Outcome Dispatcher::RunTable(RequestContext& ctx, DispatchState& state) const {
  detail::RequestState& impl = detail::StateOf(ctx);
  // A request resumed at a later entry reuses the path computed at its start.
  if (state.next == 0) MatchingPath(impl.path, state.matchPath);
  const Method method = impl.method;
  const std::string_view matchPath = state.matchPath;

  auto fail = [&](error::Error e) {
    state.failure = std::move(e);
    state.stage = DispatchState::Stage::ErrorHandler;
    return Outcome::Done;
  };
  // The entry at state.next asked to run where it may block. Whatever it
  // returned does not count: it runs again there.
  auto deferred = [&] {
    // Cleared first, so that the entry's second run starts without the old request. The head pass
    // is tested before mayBlock: there the body is awaited before the entry is tried again.
    impl.deferred = false;
    if (state.headOnly) return Outcome::NeedsBody;
    if (!impl.mayBlock) return Outcome::Deferred;
    return fail(error::Error("request handler deferred on the blocking pool"));
  };

  for (std::size_t i = router_.Find(state.next, method, matchPath, impl.path, impl.params);
       i < router_.Size(); i = router_.Find(i + 1, method, matchPath, impl.path, impl.params)) {
    const Entry& entry = router_.At(i);
    // Recorded before the entry runs, so each early return below resumes at this entry and not
    // after it.
    state.next = i;
    switch (entry.kind) {
      // Kept in the state because a resumed run does not pass this entry again: with recovery at 0
      // and a deferred route at 3, the run resumes at 3 and still catches exceptions.
      case Entry::Kind::Recovery: state.recovering = true; break;
      case Entry::Kind::Middleware: {
        if (state.headOnly && entry.reads != Reads::HeadOnly) return Outcome::NeedsBody;
        error::Result<Flow> flow = Guarded(state.recovering, [&] { return entry.step(ctx); });
        // Tested before the result, so a failure returned along with a deferral is discarded.
        if (impl.deferred) return deferred();
        if (!flow) {
          state.answeredBy = i;
          return fail(std::move(flow.error()));
        }
        if (*flow == Flow::Stop) {
          state.answeredBy = i;
          state.stage = DispatchState::Stage::Done;
          return Outcome::Done;
        }
        break;
      }
      case Entry::Kind::Route: {
        // Comes before the pool check, so a blocking route first yields NeedsBody and is deferred
        // only by the Run that follows.
        if (state.headOnly) return Outcome::NeedsBody;
        // Continue runs it from here on the blocking pool.
        if (entry.runOn == RunOn::BlockingPool && !impl.mayBlock) return Outcome::Deferred;
        error::Result<void> result = Guarded(state.recovering, [&] { return entry.handler(ctx); });
        if (impl.deferred) return deferred();
        // Set before the result is examined, so a route that fails is still recorded as the one
        // that ended the request.
        state.answeredBy = i;
        if (!result) return fail(std::move(result.error()));
        state.stage = DispatchState::Stage::Done;
        return Outcome::Done;
      }
    }
  }

  state.next = router_.Size();
  // A non-empty list means the path exists under other methods: a POST to a path with only a GET
  // route gets 405, not 404.
  std::string allow = router_.OtherMethods(method, matchPath, impl.path);
  if (!allow.empty()) {
    // Set on the response before the error handler runs; DefaultErrorHandler leaves it in place.
    ctx.SetHeader("Allow", allow);
    return fail(error::Error::Http(405, "Method Not Allowed"));
  }
  std::string message = "Cannot ";
  message.append(impl.methodText).append(" ").append(impl.path);
  return fail(error::Error::Http(404, std::move(message)));
}

Dispatcher::Outcome Dispatcher::RunErrorHandler(RequestContext& ctx, DispatchState& state) const {
  detail::RequestState& impl = detail::StateOf(ctx);
  error::Result<void> handled;
  try {
    // Exceptions are caught here and not left to Run, whose catch would reset the response.
    handled = errorHandler_(ctx, state.failure);
  } catch (const std::exception& e) {
    handled = error::Fail(std::string(e.what()));
  } catch (...) {
    handled = error::Fail(std::string("unknown exception"));
  }
  if (impl.deferred) {
    impl.deferred = false;
    // The stage and failure are untouched, so Continue calls the handler again from its beginning
    // with the same failure.
    if (!impl.mayBlock) return Outcome::Deferred;
    // On the pool a deferral overrides whatever the handler returned, even success, and leads to
    // the bare 500.
    handled = error::Fail(std::string("error handler deferred on the blocking pool"));
  }
  if (!handled) AnswerBare500(ctx);
  state.stage = DispatchState::Stage::Done;
  return Outcome::Done;
}

}  // namespace http
