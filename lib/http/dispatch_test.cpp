// Routing rules, 404/405, recovery and deferral through the route table.
#include "lib/http/dispatch.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "lib/http/router.hpp"
#include "lib/http/testing.hpp"

namespace http {
namespace {

using testing::FakeExchange;

// Writes "<name> <params...>" so a test sees which route ran with what.
Handler Named(std::string name) {
  // The name is copied into the handler, because the router keeps and calls it long after this
  // parameter is gone.
  return [name](RequestContext& ctx) -> error::Result<void> {
    std::string body = name;
    // Parameters are looked up under the three names the routes below use, and empty ones add
    // nothing, so "/" gives "main" and "/tag/Web" gives "tag Web". A route with another parameter
    // name would show its own name alone.
    for (const char* p : {"tag", "article", "id"}) {
      if (!ctx.Param(p).empty()) body.append(" ").append(ctx.Param(p));
    }
    ctx.SetBody(body);
    return {};
  };
}

// Records the failure instead of rendering a page.
error::Result<void> RecordingErrorHandler(RequestContext& ctx, const error::Error& e) {
  // Errors that carry no HTTP status print as 0, as in "error 0 boom". The status of the response
  // is left alone, and returning success keeps the dispatcher from falling back to its bare 500.
  ctx.SetBody("error " + std::to_string(e.Status()) + " " + e.Message());
  return {};
}

// The public routes and one admin route with an integer parameter.
class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest() {
    router_.AddRoute(kGetHead, "/", Named("main"));
    router_.AddRoute(kGetHead, "/tag/:tag", Named("tag"));
    router_.AddRoute(kGetHead, "/article/:article", Named("article"));
    // Alone among these routes it takes every method, so a wrong value here is a 404 and not a
    // 405, whatever the method.
    router_.AddRoute(MethodSet::All(), "/admin/article/edit/:id<int>", Named("edit"));
  }

  // Sends one request through the fixture's routes and returns the body. The exchange stays owned
  // by the fixture; `keep` lends it to tests that look at headers as well.
  std::string Run(Method method, std::string_view target, FakeExchange** keep = nullptr) {
    exchanges_.push_back(std::make_unique<FakeExchange>(method, target));
    FakeExchange& ex = *exchanges_.back();
    if (keep != nullptr) *keep = &ex;
    // Built anew for each request, after any route a test has added in between.
    Dispatcher dispatcher(router_, RecordingErrorHandler);
    DispatchState state;
    EXPECT_EQ(dispatcher.Run(ex.Context(), state), Dispatcher::Outcome::Done);
    return std::string(ex.Body());
  }

  Router router_;
  // Held by pointer so that an exchange handed out through `keep` stays where it is when the
  // vector grows.
  std::vector<std::unique_ptr<FakeExchange>> exchanges_;
};

TEST_F(DispatchTest, RoutingRules) {
  struct Case {
    Method method;
    const char* target;
    const char* want;
  };
  // The integer rows probe the signed 64-bit range: 9223372036854775807 is accepted, one more
  // falls to the 404. A sign or leading zeros pass, and the parameter keeps its spelling ("007",
  // "+7"), so nothing is rewritten as a number. The 404 message shows the path as sent but without
  // the query: "/Nope/?q=1" is reported as "/Nope/".
  const Case cases[] = {
      {Method::Get, "/", "main"},
      {Method::Get, "//", "main"},
      {Method::Head, "/?page=2", "main"},
      // Case and trailing slashes do not matter; the value is cut as sent.
      {Method::Get, "/TAG/Web/", "tag Web"},
      {Method::Get, "/tag/Web///", "tag Web"},
      {Method::Get, "/tag/%D0%B3%D0%BE", "tag %D0%B3%D0%BE"},
      {Method::Get, "/tag/a/b", "error 404 Cannot GET /tag/a/b"},
      {Method::Get, "/tag/", "error 404 Cannot GET /tag/"},
      // An escaped letter is not the letter.
      {Method::Get, "/%61rticle/x", "error 404 Cannot GET /%61rticle/x"},
      {Method::Get, "/Nope/?q=1", "error 404 Cannot GET /Nope/"},
      {Method::Post, "/admin/article/edit/-5", "edit -5"},
      {Method::Delete, "/admin/article/edit/007", "edit 007"},
      {Method::Get, "/admin/article/edit/+7", "edit +7"},
      {Method::Get, "/admin/article/edit/-9223372036854775808", "edit -9223372036854775808"},
      {Method::Get, "/admin/article/edit/9223372036854775807", "edit 9223372036854775807"},
      {Method::Get, "/admin/article/edit/9223372036854775808",
       "error 404 Cannot GET /admin/article/edit/9223372036854775808"},
      {Method::Get, "/admin/article/edit/12345678901234567890",
       "error 404 Cannot GET /admin/article/edit/12345678901234567890"},
      {Method::Get, "/admin/article/edit/5a", "error 404 Cannot GET /admin/article/edit/5a"},
      {Method::Get, "/admin/article/edit/1.0", "error 404 Cannot GET /admin/article/edit/1.0"},
      {Method::Get, "/admin/article/edit/-", "error 404 Cannot GET /admin/article/edit/-"},
      {Method::Patch, "/admin/article/edit/1/x", "error 404 Cannot PATCH /admin/article/edit/1/x"},
      // Only other methods serve the path.
      {Method::Post, "/", "error 405 Method Not Allowed"},
      {Method::Options, "/tag/x", "error 405 Method Not Allowed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.method, c.target), c.want) << MethodName(c.method) << " " << c.target;
  }
}

TEST_F(DispatchTest, MethodNotAllowedNamesTheOthersInFixedOrder) {
  FakeExchange* ex = nullptr;
  Run(Method::Put, "/Tag/x/", &ex);
  EXPECT_EQ(ex->Header("Allow"), "GET, HEAD");

  // The same pattern is registered a second time, with PATCH named before POST. The header checked
  // below merges both routes and gives POST first, so its order is not the one written here.
  router_.AddRoute({Method::Patch, Method::Post}, "/tag/:tag", Named("tag-write"));
  Run(Method::Delete, "/tag/x", &ex);
  EXPECT_EQ(ex->Header("Allow"), "GET, HEAD, POST, PATCH");
  // The method itself is not listed, and a 404 carries no Allow.
  Run(Method::Post, "/tag/x", &ex);
  // The first "/tag/:tag" route takes no POST, and the search goes on to the second instead of
  // ending in a 405.
  EXPECT_EQ(ex->Body(), "tag-write x");
  Run(Method::Get, "/nothing", &ex);
  EXPECT_FALSE(ex->HasHeader("Allow"));
}

TEST_F(DispatchTest, MiddlewareRunsInOrderByPrefixAndMethod) {
  Router router;
  std::vector<std::string> log;
  // Makes a middleware that logs its name and then returns the given flow. `log` is shared by
  // reference, so it must outlive the router's use of the steps; name and flow are copied.
  auto step = [&log](std::string name, Flow flow) {
    return [&log, name, flow](RequestContext&) -> error::Result<Flow> {
      log.push_back(name);
      return flow;
    };
  };
  router.AddMiddleware("/", kGetHead, step("get-only", Flow::Next));
  router.AddMiddleware("/", MethodSet::All(), step("all", Flow::Next));
  router.AddRoute(MethodSet::All(), "/admin", Named("admin"));
  // Registered after "/admin" and before "/admin/x", so GET "/admin" is answered before this step
  // is reached, while "/admin/x" is stopped by it and its body stays empty. The prefix ignores
  // case and the trailing slash, which is why "/Admin.css" is caught too.
  router.AddMiddleware("/ADMIN/", MethodSet::All(), step("auth", Flow::Stop));
  router.AddRoute(MethodSet::All(), "/admin/x", Named("x"));

  struct Case {
    Method method;
    const char* target;
    const char* log;
    const char* body;
  };
  const Case cases[] = {
      {Method::Get, "/admin", "get-only all", "admin"},
      {Method::Post, "/admin/x", "all auth", ""},
      // A byte-for-byte prefix, no segment boundary.
      {Method::Post, "/administrator", "all auth", ""},
      {Method::Get, "/Admin.css", "get-only all auth", ""},
      {Method::Post, "/other", "all", "error 404 Cannot POST /other"},
  };
  for (const Case& c : cases) {
    log.clear();
    FakeExchange ex(c.method, c.target);
    Dispatcher dispatcher(router, RecordingErrorHandler);
    DispatchState state;
    dispatcher.Run(ex.Context(), state);
    std::string joined;
    for (const std::string& s : log) joined += (joined.empty() ? "" : " ") + s;
    EXPECT_EQ(joined, c.log) << c.target;
    EXPECT_EQ(ex.Body(), c.body) << c.target;
  }
}

TEST(DispatchRecoveryTest, ExceptionsAfterTheRecoveryEntryBecomeFailures) {
  struct Case {
    const char* path;
    const char* want;
  };
  Router router;
  // Stands before the recovery entry, and position in the table decides whether a throw is
  // covered.
  router.AddRoute(kGetHead, "/early", [](RequestContext&) -> error::Result<void> {
    throw std::runtime_error("not covered");
  });
  router.AddRecovery("/", MethodSet::All());
  router.AddRoute(kGetHead, "/std",
                  [](RequestContext&) -> error::Result<void> { throw std::runtime_error("boom"); });
  router.AddRoute(kGetHead, "/error", [](RequestContext&) -> error::Result<void> {
    throw error::Error::Http(404, "Not Found");
  });
  router.AddRoute(kGetHead, "/text",
                  [](RequestContext&) -> error::Result<void> { throw std::string("thrown text"); });
  router.AddRoute(kGetHead, "/int", [](RequestContext&) -> error::Result<void> { throw 42; });
  // No route serves "/step"; the step throws before the table runs out, so the row expects its
  // failure rather than a 404.
  router.AddMiddleware("/step", kGetHead, [](RequestContext&) -> error::Result<Flow> {
    throw std::logic_error("step fault");
  });
  const Case cases[] = {
      {"/std", "error 0 boom"},         {"/error", "error 404 Not Found"},
      {"/text", "error 0 thrown text"}, {"/int", "error 0 unknown exception"},
      {"/step", "error 0 step fault"},
  };
  Dispatcher dispatcher(router, RecordingErrorHandler);
  for (const Case& c : cases) {
    FakeExchange ex(Method::Get, c.path);
    DispatchState state;
    dispatcher.Run(ex.Context(), state);
    EXPECT_EQ(ex.Body(), c.want) << c.path;
  }
  // Before the recovery entry the request still gets the bare 500.
  FakeExchange ex(Method::Get, "/early");
  DispatchState state;
  dispatcher.Run(ex.Context(), state);
  EXPECT_EQ(ex.Status(), 500);
  // The recording handler was not asked: its answer would have been "error 0 not covered".
  EXPECT_EQ(ex.Body(), "Internal Server Error");
}

TEST(DispatchErrorHandlerTest, AFailingErrorHandlerGivesTheBare500) {
  Router router;
  router.AddRoute(kGetHead, "/", [](RequestContext& ctx) -> error::Result<void> {
    ctx.SetHeader("Content-Type", "text/html; charset=utf-8");
    return error::Fail("storage down");
  });
  struct Case {
    std::string partialBody;
    const char* wantBody;
  };
  // The first row leaves the body empty and gets the standard text; the second has written "half a
  // page" before failing, and that text is kept under status 500.
  for (const Case& c : {Case{"", "Internal Server Error"}, Case{"half a page", "half a page"}}) {
    // The handler holds `c` by reference, which works because the dispatcher lives no longer than
    // this turn of the loop.
    Dispatcher dispatcher(router,
                          [&](RequestContext& ctx, const error::Error&) -> error::Result<void> {
                            if (!c.partialBody.empty()) ctx.SetBody(c.partialBody);
                            return error::Fail("template error missing");
                          });
    FakeExchange ex(Method::Get, "/");
    DispatchState state;
    dispatcher.Run(ex.Context(), state);
    EXPECT_EQ(ex.Status(), 500);
    EXPECT_EQ(ex.Body(), c.wantBody);
    // A type set before stays.
    EXPECT_EQ(ex.Header("Content-Type"), "text/html; charset=utf-8");
  }
}

TEST(DispatchErrorHandlerTest, DefaultHandlerAnswersStatusAndMessage) {
  Router router;
  Dispatcher dispatcher(router, nullptr);
  FakeExchange ex(Method::Get, "/missing");
  DispatchState state;
  dispatcher.Run(ex.Context(), state);
  EXPECT_EQ(ex.Status(), 404);
  EXPECT_EQ(ex.Body(), "Cannot GET /missing");
  EXPECT_EQ(ex.Header("Content-Type"), "text/plain; charset=utf-8");

  FakeExchange unreadable(Method::Get, "/");
  // Fail answers an error found outside any route, here with no Run before it on this exchange. It
  // goes through the same default handler: status 431, message as body.
  dispatcher.Fail(unreadable.Context(), state,
                  error::Error::Http(431, "Request Header Fields Too Large"));
  EXPECT_EQ(unreadable.Status(), 431);
  EXPECT_EQ(unreadable.Body(), "Request Header Fields Too Large");
}

TEST(DispatchDeferTest, ADeferredEntryRunsAgainFromItselfWhereItMayBlock) {
  Router router;
  int stepRuns = 0;
  int handlerRuns = 0;
  router.AddMiddleware("/", MethodSet::All(), [&](RequestContext& ctx) -> error::Result<Flow> {
    ++stepRuns;
    ctx.SetHeader("X-Step", "1");
    return Flow::Next;
  });
  router.AddRecovery("/", MethodSet::All());
  router.AddRoute(kGetHead, "/slow/:id<int>", [&](RequestContext& ctx) -> error::Result<void> {
    // Counted before the deferral, so a deferred request counts twice: once where it may not
    // block, once on the rerun.
    ++handlerRuns;
    // Defer's result is returned at once; nothing after this line runs until the handler is called
    // again from the top.
    if (!ctx.MayBlock()) return ctx.Defer();
    // Reached for id 2 on the rerun alone, which puts the throw inside Continue, not Run.
    if (ctx.Param("id") == "2") throw std::runtime_error("after defer");
    ctx.SetBody(std::string("slow ") + std::string(ctx.Param("id")));
    return {};
  });
  Dispatcher dispatcher(router, RecordingErrorHandler);

  FakeExchange ex(Method::Get, "/slow/1");
  DispatchState state;
  ASSERT_EQ(dispatcher.Run(ex.Context(), state), Dispatcher::Outcome::Deferred);
  EXPECT_EQ(ex.Body(), "");
  EXPECT_FALSE(ex.Deferred());  // taken up by the dispatcher
  // Takes the state that Run filled: it resumes at the deferred route, so the step before it is
  // not repeated and its header is still there.
  dispatcher.Continue(ex.Context(), state);
  EXPECT_EQ(ex.Body(), "slow 1");
  EXPECT_FALSE(ex.Context().MayBlock());  // only while it continued
  EXPECT_EQ(ex.Header("X-Step"), "1");
  EXPECT_EQ(stepRuns, 1);
  EXPECT_EQ(handlerRuns, 2);

  // The recovery entry passed before the deferral still covers the rerun.
  FakeExchange faulty(Method::Get, "/slow/2");
  DispatchState faultyState;
  ASSERT_EQ(dispatcher.Run(faulty.Context(), faultyState), Dispatcher::Outcome::Deferred);
  dispatcher.Continue(faulty.Context(), faultyState);
  EXPECT_EQ(faulty.Body(), "error 0 after defer");
}

// A step may defer too: it runs again on the pool, and so does everything after it.
TEST(DispatchDeferTest, AStepThatDefersContinuesFromItself) {
  Router router;
  std::vector<std::string> ran;
  router.AddMiddleware("/", MethodSet::All(), [&](RequestContext& ctx) -> error::Result<Flow> {
    ran.push_back(ctx.MayBlock() ? "step on the pool" : "step");
    if (!ctx.MayBlock()) return ctx.Defer();
    return Flow::Next;
  });
  router.AddRoute(kGetHead, "/", [&](RequestContext& ctx) -> error::Result<void> {
    ran.push_back(ctx.MayBlock() ? "route on the pool" : "route");
    ctx.SetBody("done");
    return {};
  });
  Dispatcher dispatcher(router, RecordingErrorHandler);
  FakeExchange ex(Method::Get, "/");
  DispatchState state;
  ASSERT_EQ(dispatcher.Run(ex.Context(), state), Dispatcher::Outcome::Deferred);
  dispatcher.Continue(ex.Context(), state);
  EXPECT_EQ(ex.Body(), "done");
  // The route has one entry, on the pool: Run stopped at the step and did not go on to it.
  EXPECT_EQ(ran, (std::vector<std::string>{"step", "step on the pool", "route on the pool"}));
}

// A route declared to block is not called on the network thread at all: the
// steps before it run there, the handler runs once, where it may block.
TEST(DispatchDeferTest, ARouteThatBlocksRunsOnlyWhereItMayBlock) {
  Router router;
  std::vector<std::string> ran;
  router.AddMiddleware("/", MethodSet::All(), [&](RequestContext& ctx) -> error::Result<Flow> {
    ran.push_back(ctx.MayBlock() ? "step on the pool" : "step");
    return Flow::Next;
  });
  // RunOn::BlockingPool makes Run stop before this handler, which contains no call to Defer.
  router.AddRoute(
      kGetHead, "/db",
      [&](RequestContext& ctx) -> error::Result<void> {
        ran.push_back(ctx.MayBlock() ? "route on the pool" : "route");
        ctx.SetBody("read");
        return {};
      },
      RunOn::BlockingPool);
  // Without the RunOn argument a route is called where Run was called, so "/cached" finishes with
  // no deferral.
  router.AddRoute(kGetHead, "/cached", [&](RequestContext& ctx) -> error::Result<void> {
    ran.push_back(ctx.MayBlock() ? "cached on the pool" : "cached");
    return {};
  });
  Dispatcher dispatcher(router, RecordingErrorHandler);

  FakeExchange ex(Method::Get, "/db");
  DispatchState state;
  ASSERT_EQ(dispatcher.Run(ex.Context(), state), Dispatcher::Outcome::Deferred);
  EXPECT_EQ(ex.Body(), "");
  dispatcher.Continue(ex.Context(), state);
  EXPECT_EQ(ex.Body(), "read");
  EXPECT_EQ(ran, (std::vector<std::string>{"step", "route on the pool"}));

  ran.clear();
  FakeExchange other(Method::Get, "/cached");
  DispatchState otherState;
  EXPECT_EQ(dispatcher.Run(other.Context(), otherState), Dispatcher::Outcome::Done);
  EXPECT_EQ(ran, (std::vector<std::string>{"step", "cached"}));
}

TEST(DispatchDeferTest, TheErrorHandlerMayDeferAndDeferringTwiceFails) {
  Router router;
  // Defers without looking at MayBlock, so the rerun asks a second time.
  router.AddRoute(kGetHead, "/twice",
                  [](RequestContext& ctx) -> error::Result<void> { return ctx.Defer(); });
  int handled = 0;
  // Called where it may not block, it defers and counts nothing; called where it may, it answers
  // and counts.
  Dispatcher dispatcher(router,
                        [&](RequestContext& ctx, const error::Error& e) -> error::Result<void> {
                          if (!ctx.MayBlock())
                            return ctx.Defer();  // mailing waits on the SMTP server
                          ++handled;
                          ctx.SetBody("mailed: " + e.Message());
                          return {};
                        });

  FakeExchange missing(Method::Get, "/missing");
  DispatchState state;
  // No route is involved: the 404 itself waits, and Continue calls the error handler again with
  // the same error.
  ASSERT_EQ(dispatcher.Run(missing.Context(), state), Dispatcher::Outcome::Deferred);
  dispatcher.Continue(missing.Context(), state);
  EXPECT_EQ(missing.Body(), "mailed: Cannot GET /missing");

  FakeExchange twice(Method::Get, "/twice");
  DispatchState twiceState;
  ASSERT_EQ(dispatcher.Run(twice.Context(), twiceState), Dispatcher::Outcome::Deferred);
  // The route runs again here and its second Defer turns into a failure. The error handler then
  // runs within this same Continue, where blocking is allowed, so it answers at once and does not
  // defer.
  dispatcher.Continue(twice.Context(), twiceState);
  EXPECT_EQ(twice.Body(), "mailed: request handler deferred on the blocking pool");
  EXPECT_EQ(handled, 2);
}

// The head pass runs the steps that judge the head, in order, up to the first
// entry that needs the body; Run then goes on from that entry, so every step
// runs exactly once.
TEST(DispatchHeadTest, TheHeadPassStopsAtTheFirstEntryThatNeedsTheBody) {
  Router router;
  std::vector<std::string> ran;
  auto step = [&](std::string name, Reads reads) {
    router.AddMiddleware(
        "/", MethodSet::All(),
        [&ran, name](RequestContext&) -> error::Result<Flow> {
          ran.push_back(name);
          return Flow::Next;
        },
        reads);
  };
  step("head 1", Reads::HeadOnly);
  step("head 2", Reads::HeadOnly);
  // Registered without a Reads value, it still ends the head pass: the row for "/a" logs just two
  // steps on the head.
  router.AddRoute({Method::Post}, "/a", [&](RequestContext& ctx) -> error::Result<void> {
    ran.push_back("route a " + std::string(ctx.Body()));
    return {};
  });
  step("whole", Reads::WholeRequest);
  // It needs the head alone but stands behind "whole", and the order is kept, so it waits for the
  // body too.
  step("head 3", Reads::HeadOnly);
  router.AddRoute({Method::Post}, "/b", [&](RequestContext&) -> error::Result<void> {
    ran.push_back("route b");
    return {};
  });
  Dispatcher dispatcher(router, RecordingErrorHandler);

  struct Case {
    const char* target;
    std::vector<std::string> onHead;
    std::vector<std::string> all;
  };
  const Case cases[] = {
      {"/a", {"head 1", "head 2"}, {"head 1", "head 2", "route a body"}},
      {"/b", {"head 1", "head 2"}, {"head 1", "head 2", "whole", "head 3", "route b"}},
  };
  for (const Case& c : cases) {
    ran.clear();
    FakeExchange ex(Method::Post, c.target, {}, "body");
    DispatchState state;
    ASSERT_EQ(dispatcher.RunHead(ex.Context(), state), Dispatcher::Outcome::NeedsBody) << c.target;
    EXPECT_EQ(ran, c.onHead) << c.target;
    // The same state is handed on, which lets Run start at the entry where the head pass stopped;
    // a fresh state would run "head 1" and "head 2" again.
    ASSERT_EQ(dispatcher.Run(ex.Context(), state), Dispatcher::Outcome::Done) << c.target;
    EXPECT_EQ(ran, c.all) << c.target;
  }

  // No route matches, and only head steps stand before the end: answered on the head.
  Router onlyHead;
  onlyHead.AddMiddleware(
      "/", MethodSet::All(), [](RequestContext&) -> error::Result<Flow> { return Flow::Next; },
      Reads::HeadOnly);
  // Serves GET and HEAD, so the POST below finds the path but no method, and the 405 is given
  // without waiting for a body.
  onlyHead.AddRoute(kGetHead, "/", [](RequestContext&) -> error::Result<void> { return {}; });
  Dispatcher headDispatcher(onlyHead, RecordingErrorHandler);
  FakeExchange post(Method::Post, "/");
  DispatchState state;
  EXPECT_EQ(headDispatcher.RunHead(post.Context(), state), Dispatcher::Outcome::Done);
  EXPECT_EQ(post.Body(), "error 405 Method Not Allowed");
}

}  // namespace
}  // namespace http
