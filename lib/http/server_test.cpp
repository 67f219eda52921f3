// The HTTP frame over real loopback sockets: limits, keep-alive, HEAD, routing
// failures, the connection cap and the blocking pool.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <numeric>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lib/http/app.hpp"
#include "lib/http/cors.hpp"
#include "lib/http/request_log.hpp"
#include "lib/http/testing.hpp"
#include "tests/support/http_client.hpp"

namespace http {
namespace {

using testsupport::BuildRequest;
using testsupport::Fetch;
using testsupport::HttpClient;
using testsupport::HttpResponse;
using testsupport::WaitRefused;
using namespace std::chrono_literals;

// A handler that blocks until the test opens the gate; it defers first, as a
// database handler must.
class Gate {
 public:
  // Sets the flag under the same lock that Enter's wait reads it under, so a handler about to
  // sleep cannot miss the wake-up. The gate stays open from then on: later handlers pass straight
  // through, and a second call changes nothing, which lets the destructor of Served open it again.
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Counts the caller in before it waits, so WaitInside can see a handler that is still blocked.
  // Open and WaitInside share one condition variable, hence notify_all. The wait ends after 20 s
  // even with the gate closed, and the handler then goes on as if it were open, so a failed test
  // ends instead of hanging.
  void Enter() {
    std::unique_lock lock(mutex_);
    ++inside_;
    changed_.notify_all();
    changed_.wait_for(lock, 20s, [this] { return open_; });
  }
  // Returns false when fewer than `count` handlers have entered after 10 s. The limit is below
  // Enter's 20 s, so a test learns of a missing handler before those that entered during this wait
  // give up.
  bool WaitInside(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return inside_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  // Counts entries and is not lowered when a handler leaves: WaitInside(2) means that two have
  // entered since the gate was made, not that two are inside now.
  int inside_ = 0;
};

// What a test may change about its server, set with designated initializers such as
// {.trustedProxies = ..., .requestLog = log}. C++ wants those in declaration order, so moving a
// member can break the tests that set two of them.
struct Options {
  std::size_t maxConnections = 262144;
  unsigned networkThreads = 2;
  std::size_t bodyBudget = 64 * 1024 * 1024;
  // Off here, unlike the server's own default of 256, because the clients of a test mostly share
  // one loopback address and would count against one another. The tests of the cap turn it on.
  std::size_t maxConnectionsPerAddress = 0;
  std::chrono::milliseconds readTimeout{30000};
  std::chrono::milliseconds idleTimeout{120000};
  std::string trustedProxies = "";
  std::shared_ptr<RequestLog> requestLog = nullptr;
  std::chrono::microseconds watchdogPeriod{0};
  std::function<void()> watchdogPing = nullptr;
};

// The answer of the guard in front of /guarded to a request without "X-Key: k".
constexpr std::string_view kRefused = "refused on the head";

// An App with a few small routes behind the CORS step and a recovery entry.
class Served {
 public:
  // Registers the entries and starts listening, and throws when the start fails, as a constructor
  // has no result to return. The error handler, the guard and the blocking handlers capture
  // `this`, so the object must stay where it was built; its mutex and atomics already rule out
  // copying.
  explicit Served(Options options = {}) {
    Config config;
    config.networkThreads = options.networkThreads;
    // A handler behind the gate holds a pool thread while it waits. The connection cap test blocks
    // three at once, so with fewer than three threads its WaitInside(3) would time out.
    config.blockingThreads = 4;
    config.maxConnections = options.maxConnections;
    config.bodyBudget = options.bodyBudget;
    config.maxConnectionsPerAddress = options.maxConnectionsPerAddress;
    config.readTimeout = options.readTimeout;
    config.idleTimeout = options.idleTimeout;
    config.answerHeaders = {{"X-Content-Type-Options", "nosniff"}};
    config.trustedProxies = TrustedProxies::Parse(options.trustedProxies).value();
    config.requestLog = options.requestLog;
    config.watchdogPeriod = options.watchdogPeriod;
    config.watchdogPing = options.watchdogPing;
    // Puts the error's status and message into the body and leaves the status of the answer alone,
    // so a 404 reaches the client as 200 with "error 404 ...". That body tells an error that came
    // through here from a plain answer written by the server itself. The counter is atomic because
    // several network threads may call this at once.
    config.errorHandler = [this](RequestContext& ctx,
                                 const error::Error& e) -> error::Result<void> {
      errorsHandled++;
      ctx.SetBody("error " + std::to_string(e.Status()) + " " + e.Message());
      return {};
    };
    app_ = std::make_unique<App>(std::move(config));
    app_->Use("/", MethodSet::All(), Cors(), Reads::HeadOnly);
    // Catches what a handler throws and passes it to the error handler as an error: the exception
    // of /panic comes back as "error 0 handler fault".
    app_->UseRecovery("/", MethodSet::All());
    // The guard needs nothing but a header and says so with HeadOnly, which lets it refuse an
    // upload before the body is read. On a refusal it fills in the 401 itself and returns
    // Flow::Stop, so the upload handler does not run; Flow::Next passes the request on.
    app_->Use(
        "/guarded", MethodSet::All(),
        [this](RequestContext& ctx) -> error::Result<Flow> {
          guardRuns++;
          if (ctx.Header("X-Key") == "k") return Flow::Next;
          ctx.SetStatus(401);
          ctx.SetBody(kRefused);
          return Flow::Stop;
        },
        Reads::HeadOnly);
    app_->Add(MethodSet::All(), "/guarded/upload", [](RequestContext& ctx) -> error::Result<void> {
      ctx.SetBody("stored " + std::to_string(ctx.Body().size()));
      return {};
    });
    app_->Add(kGetHead, "/", [](RequestContext& ctx) -> error::Result<void> {
      ctx.SetBody("main page");
      return {};
    });
    app_->Add(kGetHead, "/html", [](RequestContext& ctx) -> error::Result<void> {
      ctx.SetHeader("Content-Type", "text/html; charset=utf-8");
      ctx.SetBody("<p>hello</p>");
      return {};
    });
    app_->Add(kGetHead, "/shared", [](RequestContext& ctx) -> error::Result<void> {
      // Built by the first request and shared by the later ones. The initialization of a local
      // static is thread-safe, which matters with two network threads serving this route.
      static const auto page = std::make_shared<const std::string>(std::string(100000, 's'));
      ctx.SetSharedBody(page);
      return {};
    });
    // Joins method, query, body length and the first 16 body bytes with single spaces, so an empty
    // query leaves two spaces together: "POST  4 body". The full length next to the short prefix
    // shows a lost or repeated piece without sending the body back.
    app_->Add({Method::Post, Method::Put}, "/echo", [](RequestContext& ctx) -> error::Result<void> {
      ctx.SetBody(std::string(ctx.MethodText()) + " " + std::string(ctx.Query()) + " " +
                  std::to_string(ctx.Body().size()) + " " + std::string(ctx.Body().substr(0, 16)));
      return {};
    });
    // The one route that takes more than the 4 MiB every other route keeps.
    app_->Add(
        {Method::Post}, "/large",
        [](RequestContext& ctx) -> error::Result<void> {
          ctx.SetBody("large " + std::to_string(ctx.Body().size()));
          return {};
        },
        RunOn::NetworkThread, BodyLimit{8 * 1024 * 1024});
    app_->Add(kGetHead, "/who", [](RequestContext& ctx) -> error::Result<void> {
      ctx.SetBody(ctx.ClientAddress());
      return {};
    });
    app_->Add(kGetHead, "/cached", [](RequestContext& ctx) -> error::Result<void> {
      // Changes nothing in the body; RequestLogTest looks for the mark as cacheHit in the record
      // of this request.
      ctx.MarkCacheHit();
      ctx.SetBody("from the cache");
      return {};
    });
    app_->Add(kGetHead, "/panic", [](RequestContext&) -> error::Result<void> {
      throw std::runtime_error("handler fault");
    });
    app_->Add(
        kGetHead, "/block/:n",
        [this](RequestContext& ctx) -> error::Result<void> {
          // The route runs on the blocking pool, so this wait holds a pool thread and leaves the
          // network loop free. /stall makes the same wait on the network thread to get the
          // opposite effect.
          gate.Enter();
          ctx.SetBody("unblocked " + std::string(ctx.Param("n")));
          return {};
        },
        RunOn::BlockingPool);
    // Holds its network thread, and every connection of that loop, until the gate opens.
    app_->Add(kGetHead, "/stall", [this](RequestContext& ctx) -> error::Result<void> {
      gate.Enter();
      ctx.SetBody("stalled");
      return {};
    });
    app_->Add(
        kGetHead, "/large",
        [](RequestContext& ctx) -> error::Result<void> {
          // More than a loopback socket takes at once: the write from the
          // pool cannot finish there.
          static const auto page = [] {
            std::string text(16 * 1024 * 1024, '\0');
            // The letters repeat every 23 bytes, a period that does not divide a power of two. Two
            // swapped blocks of 4096 bytes therefore show up, since 4096 % 23 is 2 and the pattern
            // in the second block starts two letters further on.
            for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 23);
            return std::make_shared<const std::string>(std::move(text));
          }();
          ctx.SetSharedBody(page);
          return {};
        },
        RunOn::BlockingPool);
    // Port 0 lets the system pick a free one, so tests that run at the same time do not collide;
    // Start returns the port it got.
    auto port = app_->Start("127.0.0.1:0");
    if (!port) throw std::runtime_error(port.error().Message());
    port_ = *port;
  }
  // The gate opens before the stop, because Stop joins the network threads and a handler still in
  // /stall would hold one of them until its 20 s ran out.
  ~Served() {
    gate.Open();
    app_->Stop();
  }

  int Port() const { return port_; }
  App& Get() { return *app_; }

  // Declared before app_, as are the counters below. Members are destroyed in reverse order, so
  // the App goes first and its handlers, which use these through `this`, do not outlive them.
  Gate gate;
  std::atomic<int> errorsHandled{0};
  std::atomic<int> guardRuns{0};

 private:
  std::unique_ptr<App> app_;
  int port_ = 0;
};

// One answer shows three sources of headers at work: the server's own Date, the CORS step's
// Access-Control-Allow-Origin and Vary, and the nosniff line from config.answerHeaders. Date is
// also counted, since reading its value alone would not reveal a second one.
TEST(ServerTest, PlainAnswerCarriesDateAndDefaultsOnly) {
  Served served;
  auto r = Fetch(served.Port(), "GET", "/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->reason, "OK");
  EXPECT_EQ(r->body, "main page");
  EXPECT_EQ(r->Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r->Header("Content-Length"), "9");
  EXPECT_TRUE(testing::IsImfFixdate(r->Header("Date"))) << r->Header("Date");
  EXPECT_EQ(r->Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(r->Header("Vary"), "Origin");
  EXPECT_EQ(r->Header("X-Content-Type-Options"), "nosniff");
  EXPECT_FALSE(r->HasHeader("Server"));
  EXPECT_FALSE(r->HasHeader("ETag"));
  EXPECT_EQ(r->HeaderCount("Date"), 1u);
}

TEST(ServerTest, HeadSendsTheGetHeadersWithoutBody) {
  Served served;
  HttpClient client(served.Port());
  // The flag tells the client that no body follows. Content-Length still says 12, the length of
  // "<p>hello</p>", and without the flag the client would wait for those 12 bytes.
  auto head = client.RoundTrip(BuildRequest("HEAD", "/html"), /*headRequest=*/true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->Header("Content-Length"), "12");
  EXPECT_EQ(head->Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(head->body, "");
  // Had a body been sent, it would now be read as the next response.
  auto get = client.RoundTrip(BuildRequest("GET", "/html"));
  ASSERT_TRUE(get);
  EXPECT_EQ(get->body, "<p>hello</p>");

  // The same check for a body set with SetSharedBody, which the server is handed as a shared
  // pointer rather than as text of its own.
  auto sharedHead = client.RoundTrip(BuildRequest("HEAD", "/shared"), true);
  ASSERT_TRUE(sharedHead);
  EXPECT_EQ(sharedHead->Header("Content-Length"), "100000");
  auto shared = client.RoundTrip(BuildRequest("GET", "/shared"));
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->body, std::string(100000, 's'));
}

TEST(ServerTest, RoutingFailuresReachTheErrorHandler) {
  Served served;
  struct Case {
    const char* method;
    const char* target;
    const char* body;
    const char* allow;
  };
  // The first case has a query and a trailing slash: the 404 text drops the query and keeps the
  // slash. For a 405 the Allow header lists the methods registered for that path; an empty `allow`
  // expects none.
  const Case cases[] = {
      {"GET", "/Tag/a/b/?x=1", "error 404 Cannot GET /Tag/a/b/", ""},
      {"POST", "/", "error 405 Method Not Allowed", "GET, HEAD"},
      {"DELETE", "/echo", "error 405 Method Not Allowed", "POST, PUT"},
      {"GET", "/panic", "error 0 handler fault", ""},
  };
  for (const Case& c : cases) {
    auto r = Fetch(served.Port(), c.method, c.target, {}, std::string_view(""));
    ASSERT_TRUE(r) << c.target;
    EXPECT_EQ(r->status, 200) << c.target;  // the error handler here leaves the status alone
    EXPECT_EQ(r->body, c.body) << c.target;
    EXPECT_EQ(r->Header("Allow"), c.allow) << c.target;
  }
  // The server survived the fault.
  EXPECT_EQ(Fetch(served.Port(), "GET", "/")->body, "main page");
}

// Method names are case-sensitive, so "get" is as unknown as "PROPFIND". The refusal comes from
// the server itself: it has status 400 instead of the error handler's 200, and it lacks the
// headers of the CORS step.
TEST(ServerTest, UnknownMethodsGetThePlainInvalidMethodAnswer) {
  Served served;
  for (const char* method : {"get", "PROPFIND", "Get"}) {
    HttpClient client(served.Port());
    auto r = client.RoundTrip(BuildRequest(method, "/"));
    ASSERT_TRUE(r) << method;
    EXPECT_EQ(r->status, 400) << method;
    EXPECT_EQ(r->body, "Invalid http method") << method;
    EXPECT_EQ(r->Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_FALSE(r->HasHeader("Access-Control-Allow-Origin")) << method;
    EXPECT_FALSE(r->HasHeader("Vary")) << method;
  }
  // Confirms that the three refusals went past the error handler.
  EXPECT_EQ(served.errorsHandled.load(), 0);
}

// Builds a valid GET of exactly `size` bytes, blank line included, by padding one field. The fixed
// parts take 40 and 4 bytes, so 4097 gives 4053 padding letters. `size` must be at least 44, or
// the unsigned subtraction wraps round to a huge length.
std::string RequestOfSize(std::size_t size) {
  std::string start = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ";
  std::string end = "\r\n\r\n";
  return start + std::string(size - start.size() - end.size(), 'a') + end;
}

TEST(ServerTest, UnreadableRequestsAreAnsweredThenClosed) {
  Served served;
  const std::string big(5 * 1024 * 1024, 'x');
  std::string chunkedOver = "POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Five chunks of 0x100000 bytes make 5 MiB against the limit of 4 MiB. No length is announced,
  // so the server can find the excess only while it reads.
  for (int i = 0; i < 5; ++i) chunkedOver += "100000\r\n" + std::string(0x100000, 'y') + "\r\n";
  chunkedOver += "0\r\n\r\n";
  std::string longExtensions =
      "POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n";
  // A piece is 211 bytes long but carries a single byte of data. Forty of them make 8440 bytes of
  // framing for a 40-byte body, far below the body limit, so the refusal must come from the
  // extensions.
  for (int i = 0; i < 40; ++i) longExtensions += "1;ext=" + std::string(200, 'e') + "\r\nz\r\n";
  longExtensions += "0\r\n\r\n";

  struct Case {
    const char* name;
    std::string bytes;
    const char* body;
  };
  const Case cases[] = {
      {"header of 4097 bytes", RequestOfSize(4097), "error 431 Request Header Fields Too Large"},
      {"body of 5 MiB", BuildRequest("POST", "/echo", {}, big),
       "error 413 Request Entity Too Large"},
      {"chunked body of 5 MiB", chunkedOver, "error 413 Request Entity Too Large"},
      {"garbage", "\x01\x02\x03 nonsense\r\n\r\n", "error 400 Bad Request"},
      {"bad version", "GET / HTTP/2.7\r\nHost: a\r\n\r\n", "error 400 Bad Request"},
      {"no Host on 1.1", "GET / HTTP/1.1\r\n\r\n", "error 400 Bad Request"},
      {"two Hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "error 400 Bad Request"},
      {"encoding not ending in chunked",
       "POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n",
       "error 400 Bad Request"},
      {"encoding on 1.0", "POST /echo HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "error 400 Bad Request"},
      {"endless chunk extensions", longExtensions, "error 400 Bad Request"},
      {"bad Content-Length", "POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 1x\r\n\r\n1",
       "error 400 Bad Request"},
  };
  // A fresh connection for each case, since the server closes it after the answer. Send must
  // succeed even for the 5 MiB bodies that are refused early, and the answer must still arrive:
  // closing a TCP socket with unread input can reset the connection and lose what was sent last.
  for (const Case& c : cases) {
    HttpClient client(served.Port());
    ASSERT_TRUE(client.Send(c.bytes)) << c.name;
    auto r = client.Read();
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->body, c.body) << c.name;
    EXPECT_EQ(r->Header("Connection"), "close") << c.name;
    EXPECT_TRUE(client.WaitClosed()) << c.name;
  }
  // A head that has filled the limit without its end can no longer fit: 431
  // at once, without waiting for more.
  HttpClient full(served.Port());
  // Of the 4100 bytes, the last four are the CR LF CR LF that ends the head. Cutting them off
  // leaves exactly 4096 bytes and no end of the head.
  const std::string limitFilled = RequestOfSize(4096 + 4).substr(0, 4096);
  ASSERT_TRUE(full.Send(limitFilled));
  auto tooLarge = full.Read();
  ASSERT_TRUE(tooLarge);
  EXPECT_EQ(tooLarge->body, "error 431 Request Header Fields Too Large");
  EXPECT_TRUE(full.WaitClosed());
  // A header of exactly the limit is fine, and the server goes on serving.
  HttpClient client(served.Port());
  auto fits = client.RoundTrip(RequestOfSize(4096));
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->body, "main page");
}

// What a connection answered, one line per response, and whether the server
// then closed it; the same for every way the request bytes were split.
struct Exchange {
  // One entry per response: status, a space and the body, with " (close)" added when the answer
  // announces the close.
  std::vector<std::string> answers;
  bool closed = false;
  // Compares the answers and the final state together, so a single EXPECT_EQ covers the whole
  // exchange.
  bool operator==(const Exchange&) const = default;
};

// GoogleTest prints a mismatch with this operator; without it a failed comparison would show raw
// bytes instead of the answers.
std::ostream& operator<<(std::ostream& out, const Exchange& e) {
  for (const std::string& a : e.answers) out << "[" << a << "] ";
  return out << (e.closed ? "closed" : "open");
}

// Sends `bytes` in one write or one byte per write (each its own segment, as
// the client sets TCP_NODELAY), reads `answers` responses, then finds out
// whether the connection is still served.
Exchange Exchanged(int port, std::string_view bytes, std::size_t answers, bool bytewise) {
  HttpClient client(port);
  if (bytewise) {
    for (char c : bytes) {
      // The view points at the loop's own copy of the byte, which lives until the send has
      // returned.
      if (!client.Send(std::string_view(&c, 1))) break;  // closed after an early answer
    }
  } else {
    client.Send(bytes);
  }
  Exchange e;
  for (std::size_t i = 0; i < answers; ++i) {
    auto r = client.Read();
    // A connection that closes too early leaves fewer lines than expected, and the caller's
    // comparison then fails on them.
    if (!r) break;
    std::string line = std::to_string(r->status) + " " + r->body;
    if (r->Header("Connection") == "close") line += " (close)";
    e.answers.push_back(std::move(line));
  }
  // A further GET on the same connection is the test for "still served". It also catches a surplus
  // answer: one left over from the request bytes would be read here in its place, and the body
  // check notices it unless it reads the same.
  auto next = client.RoundTrip(BuildRequest("GET", "/"));
  e.closed = !next;
  if (next) {
    EXPECT_EQ(next->body, "main page");
  }
  return e;
}

TEST(ServerTest, AnswersDoNotDependOnHowTheBytesWereSplit) {
  Served served;
  const std::string chunkedHead =
      "PUT /echo?c HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n";
  // The error handler leaves the status at 200, so a request refused with 400 reads like this; the
  // server announces the close as well.
  const std::string bad = "200 error 400 Bad Request (close)";
  struct Case {
    const char* name;
    std::string bytes;
    Exchange want;
  };
  // The table fixes where leniency ends. One empty line before a request is skipped and two are
  // not; a folded field is accepted; a bare LF is refused wherever a line must end, but inside a
  // body or chunk data it is plain content.
  const Case cases[] = {
      {"CRLF lines", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", {{"200 main page"}, false}},
      {"bare LF lines", "GET / HTTP/1.1\nHost: a\n\n", {{bad}, true}},
      {"bare LF in one field", "GET / HTTP/1.1\r\nHost: a\nX: y\r\n\r\n", {{bad}, true}},
      {"bare LF ending the head", "GET / HTTP/1.1\r\nHost: a\r\n\n", {{bad}, true}},
      {"bare CR", "GET / HTTP/1.1\rHost: a\r\n\r\n", {{bad}, true}},
      {"folded field",
       "GET / HTTP/1.1\r\nHost: a\r\nX-Fold: one\r\n two\r\n\r\n",
       {{"200 main page"}, false}},
      {"leading empty line", "\r\nGET / HTTP/1.1\r\nHost: a\r\n\r\n", {{"200 main page"}, false}},
      {"two leading empty lines", "\r\n\r\nGET / HTTP/1.1\r\nHost: a\r\n\r\n", {{bad}, true}},
      {"leading bare LF", "\nGET / HTTP/1.1\r\nHost: a\r\n\r\n", {{bad}, true}},
      {"body with a bare LF in it",
       "POST /echo?l HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\na\nb",
       {{"200 POST l 3 a\nb"}, false}},
      {"chunked body",
       chunkedHead + "3;note=x\r\nabc\r\n2\r\nde\r\n0\r\nTrailer-Field: t\r\n\r\n",
       {{"200 PUT c 5 abcde"}, false}},
      {"chunk data with a bare LF",
       chunkedHead + "3\r\na\nb\r\n0\r\n\r\n",
       {{"200 PUT c 3 a\nb"}, false}},
      {"bare LF after a chunk size", chunkedHead + "3\nabc\r\n0\r\n\r\n", {{bad}, true}},
      {"bare LF after chunk data", chunkedHead + "3\r\nabc\n0\r\n\r\n", {{bad}, true}},
      {"bare LF in the trailer", chunkedHead + "0\r\nT: x\n\r\n", {{bad}, true}},
      {"pipelined pair",
       "GET / HTTP/1.1\r\nHost: a\r\n\r\n"
       "POST /echo?2 HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\nok",
       {{"200 main page", "200 POST 2 2 ok"}, false}},
      {"pipelined pair with an empty line between",
       chunkedHead + "1\r\nz\r\n0\r\n\r\n\r\nGET / HTTP/1.1\r\nHost: a\r\n\r\n",
       {{"200 PUT c 1 z", "200 main page"}, false}},
      {"pipelined pair, the second with bare LF",
       "GET / HTTP/1.1\r\nHost: a\r\n\r\nGET / HTTP/1.1\nHost: a\n\n",
       {{"200 main page", bad}, true}},
      {"head of 4097 bytes",
       RequestOfSize(4097),
       {{"200 error 431 Request Header Fields Too Large (close)"}, true}},
  };
  // The cases run once in a single write and once byte by byte against the same expectation. A
  // parser that loses its place at the end of a read, say between CR and LF, would pass the first
  // run and fail the second.
  for (const Case& c : cases) {
    EXPECT_EQ(Exchanged(served.Port(), c.bytes, c.want.answers.size(), false), c.want)
        << c.name << ", in one segment";
    EXPECT_EQ(Exchanged(served.Port(), c.bytes, c.want.answers.size(), true), c.want)
        << c.name << ", byte by byte";
  }
}

TEST(ServerTest, HostValuesOutsideTheGrammarAreRefused) {
  Served served;
  // Some entries are one step outside the grammar: nine groups in an IPv6 address, two "::" in
  // one, an octet of 256, an IPv4 address in brackets, a "%4" with one hex digit, or a "[v.x]"
  // without a version number.
  const char* refused[] = {
      "a b",
      "a/b",
      "a@b",
      "a\\b",
      "[::1",
      "x:abc",
      "\"x\"",
      "x?y",
      "x#y",
      "<script>",
      "x,y",
      "[::1]x",
      "[::1]:8o",
      "x:80:80",
      "a%zz",
      "a%4",
      "[1:2:3:4:5:6:7:8:9]",
      "[1::2::3]",
      "[::1%25eth0]",
      "[127.0.0.1]",
      "[::256.1.1.1]",
      "[v.x]",
      "[vz.x]",
  };
  for (const char* host : refused) {
    HttpClient client(served.Port());
    auto r = client.RoundTrip("GET / HTTP/1.1\r\nHost: " + std::string(host) + "\r\n\r\n");
    ASSERT_TRUE(r) << host;
    EXPECT_EQ(r->body, "error 400 Bad Request") << host;
    EXPECT_EQ(r->Header("Connection"), "close") << host;
    EXPECT_TRUE(client.WaitClosed()) << host;
  }
  // HTTP/1.0 needs no Host, but one it sends must be valid too.
  HttpClient old(served.Port());
  auto r = old.RoundTrip("GET / HTTP/1.0\r\nHost: a b\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "error 400 Bad Request");

  const char* accepted[] = {
      "example.com",
      "example.com:8080",
      "blog.example.com:",
      "127.0.0.1",
      "127.0.0.1:80",
      "999.1.1.1",
      "[::1]",
      "[::1]:8080",
      "[2001:db8::7]",
      "[2001:db8:0:0:0:0:2:1]",
      "[::ffff:192.0.2.1]:443",
      "[1:2:3:4:5:6:7::]",
      "[v1.fe:80]",
      "xn--b1aew.xn--p1ai",
      "a-b_c~d!$&'()*+;=.e",
      "%41%42",
      "",
  };
  // One connection carries them all. A refusal closes the connection, so the loop also shows that
  // none of these values ended it.
  HttpClient client(served.Port());
  for (const char* host : accepted) {
    auto ok = client.RoundTrip("GET / HTTP/1.1\r\nHost: " + std::string(host) + "\r\n\r\n");
    ASSERT_TRUE(ok) << host;
    EXPECT_EQ(ok->body, "main page") << host;
  }
}

TEST(ServerTest, OnlyALoneChunkedCodingIsAccepted) {
  Served served;
  // Starts with the line end of the Transfer-Encoding field and the blank line that closes the
  // head, so the coding under test can be put directly in front of it. The body itself is one
  // chunk of three bytes.
  const std::string body = "\r\n\r\n3\r\nabc\r\n0\r\n\r\n";
  for (const char* codings : {"gzip, chunked", "chunked, chunked", "identity, chunked",
                              "chunked;x=1", "chunked\r\nTransfer-Encoding: chunked",
                              "gzip\r\nTransfer-Encoding: chunked", "chunked, gzip"}) {
    HttpClient client(served.Port());
    auto r = client.RoundTrip(
        "PUT /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: " + std::string(codings) + body);
    ASSERT_TRUE(r) << codings;
    EXPECT_EQ(r->body, "error 400 Bad Request") << codings;
    EXPECT_TRUE(client.WaitClosed()) << codings;
  }
  HttpClient client(served.Port());
  // The coding name is compared without regard to case, and empty list elements are skipped, so "
  // , chunked ," still counts as chunked alone.
  for (const char* codings : {"chunked", "CHUNKED", " , chunked ,"}) {
    auto r = client.RoundTrip(
        "PUT /echo?t HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: " + std::string(codings) + body);
    ASSERT_TRUE(r) << codings;
    EXPECT_EQ(r->body, "PUT t 3 abc") << codings;
  }
}

TEST(ServerTest, KeepAliveAnswersPipelinedRequestsInOrder) {
  Served served;
  HttpClient client(served.Port());
  const std::string chunked =
      "PUT /echo?c HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
      "3;note=x\r\nabc\r\n2\r\nde\r\n0\r\nTrailer-Field: t\r\n\r\n";
  // A deferred request in the middle must not let the one behind it overtake.
  std::string pipeline = BuildRequest("POST", "/echo?a", {}, std::string_view("first")) +
                         BuildRequest("GET", "/block/1") + chunked + BuildRequest("HEAD", "/") +
                         BuildRequest("GET", "/nope");
  // Opened before anything is sent, so /block/1 passes through the pool without waiting. What is
  // tested is the order of the answers, not the blocking.
  served.gate.Open();
  ASSERT_TRUE(client.Send(pipeline));
  const char* want[] = {"POST a 5 first", "unblocked 1", "PUT c 5 abcde", "",
                        "error 404 Cannot GET /nope"};
  // The fourth answer belongs to the HEAD request. Reading it as an ordinary one would take the
  // start of the 404 answer for its body.
  for (int i = 0; i < 5; ++i) {
    auto r = client.Read(/*headRequest=*/i == 3);
    ASSERT_TRUE(r) << i;
    EXPECT_EQ(r->body, want[i]) << i;
    EXPECT_FALSE(r->HasHeader("Connection")) << i;
  }
  // Still open for more.
  EXPECT_EQ(client.RoundTrip(BuildRequest("GET", "/"))->body, "main page");

  // A chunked body that begins just before the header limit's mark and
  // arrives in the same read as the header.
  std::string padded = "PUT /echo?p HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nX-Pad: ";
  // Pads the head to exactly 4050 bytes, 46 short of the 4096 limit. The 30 chunks of 7 bytes that
  // follow cross that mark, and their 60 bytes of data must neither count as header nor be lost.
  padded += std::string(4050 - padded.size() - 4, 'p') + "\r\n\r\n";
  for (int i = 0; i < 30; ++i) padded += "2\r\nab\r\n";
  padded += "0\r\n\r\n";
  auto r = client.RoundTrip(padded);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "PUT p 60 abababababababab");
}

TEST(ServerTest, Http10ClosesUnlessAskedToKeepAlive) {
  Served served;
  {
    HttpClient client(served.Port());
    auto r = client.RoundTrip("GET / HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "main page");
    EXPECT_TRUE(client.WaitClosed());
  }
  HttpClient client(served.Port());
  // HTTP/1.0 closes by default, so the server has to confirm the keep-alive in its answer. The
  // request after it proves that the connection really stayed open.
  auto r = client.RoundTrip("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Header("Connection"), "keep-alive");
  EXPECT_EQ(client.RoundTrip("GET /html HTTP/1.0\r\nConnection: keep-alive\r\n\r\n")->body,
            "<p>hello</p>");
  // HTTP/1.1 with "Connection: close" is answered and closed.
  HttpClient closing(served.Port());
  auto last = closing.RoundTrip(BuildRequest("GET", "/", {{"Connection", "close"}}));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->Header("Connection"), "close");
  EXPECT_TRUE(closing.WaitClosed());
}

TEST(ServerTest, ExpectContinueIsAnsweredBeforeTheBody) {
  Served served;
  HttpClient client(served.Port());
  // Only the head goes out. A server that waited for the four body bytes before its 100 Continue
  // would leave both sides waiting.
  ASSERT_TRUE(client.Send(
      "POST /echo HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n"));
  auto interim = client.Read();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  // Here the body is sent as if it were a request of its own, and the next response is the final
  // answer to the POST.
  auto r = client.RoundTrip("body");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "POST  4 body");
}

// A request that cannot succeed whatever its body is answered as soon as its
// head is in: the client here sends only the head of a large body, and the
// connection closes after the answer, since the body was never read.
TEST(ServerTest, RequestsAreJudgedOnTheirHeadBeforeTheBody) {
  Served served;
  // Below the general limit of 4 MiB (4194304 bytes), so none of the early answers can be a 413
  // for the announced length.
  const std::string large = "Content-Length: 4000000\r\n";
  const std::string chunked = "Transfer-Encoding: chunked\r\n";
  const std::string expect = "Expect: 100-continue\r\n";
  struct Case {
    const char* name;
    std::string head;
    int status;  // the test's error handler leaves the status at 200
    std::string body;
  };
  // In the guarded case the first response read must be the 401. A 100 Continue in its place would
  // mean that the body was asked for before the guard had decided.
  const Case cases[] = {
      {"no route for the method", "POST / HTTP/1.1\r\nHost: a\r\n" + large, 200,
       "error 405 Method Not Allowed"},
      {"no route at all", "PUT /nope HTTP/1.1\r\nHost: a\r\n" + chunked, 200,
       "error 404 Cannot PUT /nope"},
      {"refused by a step, no 100 Continue",
       "POST /guarded/upload HTTP/1.1\r\nHost: a\r\n" + expect + large, 401, std::string(kRefused)},
      {"unknown method", "BREW / HTTP/1.1\r\nHost: a\r\n" + large, 400, "Invalid http method"},
  };
  for (const Case& c : cases) {
    HttpClient client(served.Port());
    // The extra CR LF ends the head. No body byte follows, so a server that waited for the body
    // first would not answer here.
    ASSERT_TRUE(client.Send(c.head + "\r\n")) << c.name;
    auto r = client.Read();
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name;
    EXPECT_EQ(r->body, c.body) << c.name;
    EXPECT_EQ(r->Header("Connection"), "close") << c.name;
    EXPECT_TRUE(client.WaitClosed()) << c.name;
  }
  // The guard ran once for its refusal; a request it lets through meets it once
  // more, on its head, and not again when the body is in.
  EXPECT_EQ(served.guardRuns.load(), 1);
  HttpClient client(served.Port());
  ASSERT_TRUE(client.Send("POST /guarded/upload HTTP/1.1\r\nHost: a\r\nX-Key: k\r\n" + expect +
                          "Content-Length: 5\r\n\r\n"));
  auto interim = client.Read();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  auto stored = client.RoundTrip("12345");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->body, "stored 5");
  EXPECT_FALSE(stored->HasHeader("Connection"));
  // One more than before. Had the guard run again once the five bytes were in, the count would be
  // 3.
  EXPECT_EQ(served.guardRuns.load(), 2);
  // The same connection goes on; a request without a body is judged as before.
  EXPECT_EQ(client.RoundTrip(BuildRequest("GET", "/guarded/upload"))->body, kRefused);
}

// Bodies being read at once share a budget: past it a request gets a plain 503
// and the connection closes; a body that is done gives its share back.
TEST(ServerTest, ARouteMayTakeLongerBodiesThanTheRest) {
  Served served;
  // Builds a chunked POST out of chunks of 1 MiB (hex 100000), so its total size becomes known to
  // the server only as it reads.
  auto chunked = [](const std::string& target, std::size_t mebibytes) {
    std::string request =
        "POST " + target + " HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (std::size_t i = 0; i < mebibytes; ++i) {
      request += "100000\r\n" + std::string(0x100000, 'c') + "\r\n";
    }
    return request + "0\r\n\r\n";
  };
  // 6 MiB (6291456 bytes) lies between the general limit of 4 MiB and the 8 MiB of POST /large,
  // and 9 MiB is above both. The first size therefore tells the two limits apart, and the second
  // shows that the longer one still holds.
  const std::string six(6 * 1024 * 1024, 's');
  const std::string nine(9 * 1024 * 1024, 'n');
  struct Case {
    const char* name;
    std::string bytes;
    std::string body;
  };
  const Case cases[] = {
      {"6 MiB to the route that takes 8", BuildRequest("POST", "/large", {}, six), "large 6291456"},
      {"6 MiB chunked to it", chunked("/large", 6), "large 6291456"},
      {"9 MiB to it", BuildRequest("POST", "/large", {}, nine),
       "error 413 Request Entity Too Large"},
      {"9 MiB chunked to it", chunked("/large", 9), "error 413 Request Entity Too Large"},
      {"6 MiB to another route", BuildRequest("POST", "/echo", {}, six),
       "error 413 Request Entity Too Large"},
      {"6 MiB chunked to another route", chunked("/echo", 6), "error 413 Request Entity Too Large"},
      // Only its own method and path: a PUT to it has no route, and the usual limit.
      {"6 MiB to it with another method", BuildRequest("PUT", "/large", {}, six),
       "error 413 Request Entity Too Large"},
  };
  for (const Case& c : cases) {
    HttpClient client(served.Port());
    ASSERT_TRUE(client.Send(c.bytes)) << c.name;
    auto r = client.Read();
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->body, c.body) << c.name;
  }
}

TEST(ServerTest, BodiesBeingReadShareABudget) {
  Served served({.bodyBudget = 1000});
  auto head = [](std::size_t length) {
    return "POST /echo HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n";
  };
  // "100 Continue" says that the first body counts against the budget.
  HttpClient first(served.Port());
  // Reserves 600 of the 1000 bytes without sending any of them: the announced length counts as
  // soon as the head is accepted.
  ASSERT_TRUE(first.Send(head(600)));
  auto interim = first.Read();
  ASSERT_TRUE(interim);
  ASSERT_EQ(interim->status, 100);

  HttpClient second(served.Port());
  // 600 + 500 is 1100, above the budget, so this request is turned away on its head. The missing
  // CORS header and the status 503 show a plain answer that went through neither the steps nor the
  // error handler.
  ASSERT_TRUE(second.Send(head(500)));
  auto refused = second.Read();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(refused->Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(refused->Header("Connection"), "close");
  EXPECT_FALSE(refused->HasHeader("Access-Control-Allow-Origin"));
  EXPECT_TRUE(second.WaitClosed());

  // A chunked body counts as it grows.
  HttpClient chunked(served.Port());
  // Hex 258 is 600. The closing chunk is left out, so the 503 has to come in the middle of the
  // body, when 600 + 600 passes the budget of 1000.
  ASSERT_TRUE(
      chunked.Send("PUT /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n258\r\n" +
                   std::string(600, 'c') + "\r\n"));
  auto grown = chunked.Read();
  ASSERT_TRUE(grown);
  EXPECT_EQ(grown->status, 503);

  // The two refusals must not have disturbed the body that holds the budget: it can still be sent
  // and answered.
  auto done = first.RoundTrip(std::string(600, 'a'));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->body, "POST  600 " + std::string(16, 'a'));
  // The first body's share comes back once its answer is written.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::optional<HttpResponse> after;
  // 900 bytes fit only once the first 600 are given back, so a 503 here means "not yet" and is
  // tried again for up to 10 s. A failed connection ends the loop as well and is caught by the
  // assertion below.
  do {
    after = Fetch(served.Port(), "POST", "/echo", {}, std::string(900, 'd'));
  } while (after && after->status == 503 && std::chrono::steady_clock::now() < deadline);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, "POST  900 " + std::string(16, 'd'));
}

TEST(ServerTest, DeferredRequestsWaitOnThePoolWhileOthersAreServed) {
  // One network thread: if a blocked handler held it, nothing else would move.
  Served served({.networkThreads = 1});
  HttpClient first(served.Port());
  HttpClient second(served.Port());
  ASSERT_TRUE(first.Send(BuildRequest("GET", "/block/1")));
  ASSERT_TRUE(second.Send(BuildRequest("GET", "/block/2")));
  // Without this wait the requests below could be served before the two handlers block, and the
  // test would prove nothing.
  ASSERT_TRUE(served.gate.WaitInside(2));

  for (int i = 0; i < 20; ++i) {
    auto r = Fetch(served.Port(), "GET", "/");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "main page");
  }
  // The route is registered for GET and HEAD, so this preflight is answered with 204 without
  // entering the gate. It would hang if it had to wait for the handler.
  EXPECT_EQ(Fetch(served.Port(), "OPTIONS", "/block/3")->status, 204);

  served.gate.Open();
  EXPECT_EQ(first.Read()->body, "unblocked 1");
  EXPECT_EQ(second.Read()->body, "unblocked 2");
}

TEST(ServerTest, AnswersFromThePoolOfAnySizeArriveWholeAndInOrder) {
  Served served;
  served.gate.Open();
  // Built here a second time instead of being taken from the handler, so the comparison does not
  // rest on the server's own copy.
  std::string expected(16 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<char>('a' + i % 23);
  HttpClient client(served.Port());
  // The long answer is followed by three more requests in the same write. If the part of it left
  // over from the pool's write were overtaken by a later answer, the bytes would mix.
  ASSERT_TRUE(client.Send(BuildRequest("GET", "/large") + BuildRequest("GET", "/block/1") +
                          BuildRequest("HEAD", "/large") + BuildRequest("GET", "/")));
  auto large = client.Read();
  ASSERT_TRUE(large);
  EXPECT_EQ(large->Header("Content-Length"), std::to_string(expected.size()));
  // Compared inside EXPECT_TRUE so that a failure prints the short message and not two texts of 16
  // MiB.
  EXPECT_TRUE(large->body == expected) << "the long answer was cut or mixed";
  EXPECT_EQ(client.Read()->body, "unblocked 1");
  auto head = client.Read(/*headRequest=*/true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->Header("Content-Length"), std::to_string(expected.size()));
  EXPECT_EQ(head->body, "");
  EXPECT_EQ(client.Read()->body, "main page");

  // The last answer of a closing connection, written from the pool, arrives
  // before the close.
  HttpClient closing(served.Port());
  auto last = closing.RoundTrip(BuildRequest("GET", "/large", {{"Connection", "close"}}));
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->body == expected);
  EXPECT_TRUE(closing.WaitClosed());
}

// At the cap the oldest idle connection is closed to make room; only when
// every connection is busy does a new one get the plain 503.
TEST(ServerTest, AtTheCapTheOldestIdleConnectionMakesRoom) {
  Served served({.maxConnections = 3, .networkThreads = 1});
  std::vector<HttpClient> clients;
  for (int i = 0; i < 3; ++i) {
    clients.emplace_back(served.Port());
    // A full exchange makes sure the connection is counted.
    ASSERT_EQ(clients.back().RoundTrip(BuildRequest("GET", "/"))->status, 200);
  }
  // The fourth connection is one over the cap of 3. All three are idle and the first has waited
  // longest, so that one is closed and this one is served.
  clients.emplace_back(served.Port());
  auto fourth = clients.back().RoundTrip(BuildRequest("GET", "/"));
  ASSERT_TRUE(fourth);
  EXPECT_EQ(fourth->status, 200);
  EXPECT_TRUE(clients[0].WaitClosed());
  // Keeps the three remaining connections busy, so none is idle when the next one arrives.
  // WaitInside(3) below makes sure that their handlers have started.
  for (int i = 1; i < 4; ++i) {
    ASSERT_TRUE(clients[i].Send(BuildRequest("GET", "/block/" + std::to_string(i)))) << i;
  }
  ASSERT_TRUE(served.gate.WaitInside(3));

  // Sends nothing: the refusal comes on the connection itself, before any request.
  HttpClient over(served.Port());
  auto refused = over.Read();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(refused->Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_TRUE(refused->HasHeader("Date"));
  // The server's own answers carry its added headers too.
  EXPECT_EQ(refused->Header("X-Content-Type-Options"), "nosniff");
  EXPECT_FALSE(refused->body.empty());
  EXPECT_TRUE(over.WaitClosed());
  // The ones being served are not disturbed.
  served.gate.Open();
  for (int i = 1; i < 4; ++i) EXPECT_EQ(clients[i].Read()->body, "unblocked " + std::to_string(i));
}

TEST(ServerTest, ConnectionsPerClientAddressAreCapped) {
  // The cap is on for this test; the two clients below take both places and stay open while the
  // third one tries.
  Served served({.maxConnectionsPerAddress = 2});
  HttpClient a(served.Port());
  HttpClient b(served.Port());
  ASSERT_EQ(a.RoundTrip(BuildRequest("GET", "/"))->status, 200);
  ASSERT_EQ(b.RoundTrip(BuildRequest("GET", "/"))->status, 200);
  HttpClient third(served.Port());
  auto refused = third.Read();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_TRUE(third.WaitClosed());
  // Another address has its own count.
  HttpClient other(served.Port(), "127.0.0.1", "127.0.0.2");
  ASSERT_TRUE(other.Connected());
  auto served2 = other.RoundTrip(BuildRequest("GET", "/"));
  ASSERT_TRUE(served2);
  EXPECT_EQ(served2->status, 200);
  // A connection that ends gives its place back.
  a.Close();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::optional<HttpResponse> again;
  // The server notices the close of the first client some time later, so refusals are retried for
  // up to 10 s. A missing response counts as a refusal too, as the connection may end before the
  // 503 is read.
  do {
    again = Fetch(served.Port(), "GET", "/");
  } while ((!again || again->status == 503) && std::chrono::steady_clock::now() < deadline);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "main page");
}

// A head or a body piece that does not come in time gets 408 and a close; a
// connection that sends nothing is closed without an answer. A head trickled
// byte by byte does not keep its connection: its time runs from its first byte.
TEST(ServerTest, SlowHeadsAndBodiesGet408AndIdleConnectionsClose) {
  // Short limits keep the test quick, and the different values keep apart the wait within a
  // request (500 ms) and the wait between requests (800 ms).
  Served served({.readTimeout = 500ms, .idleTimeout = 800ms});
  struct Case {
    const char* name;
    std::string sent;
  };
  // The last case stops between two chunks: the data so far is complete, but the closing chunk is
  // missing, so the body still counts as unfinished.
  const Case timedOut[] = {
      {"half a head", "GET / HTTP/1.1\r\nHost: a\r\n"},
      {"half a body", "POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\nabc"},
      {"a chunked body stalled",
       "POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"},
  };
  for (const Case& c : timedOut) {
    HttpClient client(served.Port());
    ASSERT_TRUE(client.Send(c.sent)) << c.name;
    auto r = client.Read();
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->body, "error 408 Request Timeout") << c.name;
    EXPECT_EQ(r->Header("Connection"), "close") << c.name;
    EXPECT_TRUE(client.WaitClosed()) << c.name;
  }

  HttpClient trickle(served.Port());
  // 3033 bytes without the blank line at the end. That is below the header limit of 4096, so the
  // trickled head can run into the time-out but not into a 431.
  const std::string head = "GET / HTTP/1.1\r\nHost: a\r\nX-Slow: " + std::string(3000, 's');
  std::size_t sent = 0;
  const auto started = std::chrono::steady_clock::now();
  while (sent < head.size() && trickle.Send(head.substr(sent, 1))) {
    ++sent;
    // Doubles as the pause between two bytes. At 20 ms a byte the whole head would take about a
    // minute, while the limit of 500 ms cuts it off after some 25 bytes.
    if (trickle.WaitClosed(20ms)) break;
  }
  EXPECT_LT(sent, head.size());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  auto cut = trickle.Read();
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->body, "error 408 Request Timeout");

  // Idle: after a request, and without any.
  HttpClient used(served.Port());
  ASSERT_EQ(used.RoundTrip(BuildRequest("GET", "/"))->body, "main page");
  HttpClient silent(served.Port());
  EXPECT_TRUE(used.WaitClosed());
  EXPECT_TRUE(silent.WaitClosed());
  // Neither connection may have received a byte before its close; an idle time-out is not an error
  // that gets an answer.
  EXPECT_EQ(used.ReadToClose(0ms) + silent.ReadToClose(0ms), "");
  // The three cases of the table and the trickled head make four. The two idle connections add
  // nothing, since they close without an answer.
  EXPECT_EQ(served.errorsHandled.load(), 4);

  // A body whose every piece comes in time is read however long it takes.
  HttpClient patient(served.Port());
  ASSERT_TRUE(patient.Send("POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 6\r\n\r\n"));
  for (const char* piece : {"ab", "cd", "ef"}) {
    // Waits 100 ms before each piece, well inside the 500 ms allowed for one, and checks at the
    // same time that the connection is still open.
    EXPECT_FALSE(patient.WaitClosed(100ms));
    ASSERT_TRUE(patient.Send(piece));
  }
  auto whole = patient.Read();
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->body, "POST  6 abcdef");
}

// Connections between two requests hand their buffers to the next connection
// on the same loop: what one answer left there must never show in another.
TEST(ServerTest, IdleConnectionsShareBuffersWithoutMixingAnswers) {
  // With one network thread both clients are on the same loop. They take turns, so one is idle
  // while the other is served, and a long answer is followed by a short one in which leftover
  // bytes would show.
  Served served({.networkThreads = 1});
  HttpClient a(served.Port());
  HttpClient b(served.Port());
  const std::string big(100000, 's');
  for (int round = 0; round < 3; ++round) {
    auto large = a.RoundTrip(BuildRequest("GET", "/shared"));
    ASSERT_TRUE(large);
    EXPECT_EQ(large->body, big);
    auto small = b.RoundTrip(BuildRequest("GET", "/html"));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->body, "<p>hello</p>");
    auto echoed = a.RoundTrip(BuildRequest("POST", "/echo?r", {}, std::string_view("abc")));
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->body, "POST r 3 abc");
    auto plain = b.RoundTrip(BuildRequest("GET", "/"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->body, "main page");
  }
}

TEST(ServerTest, ManyConnectionsAtOnce) {
  Served served({.networkThreads = 4});
  constexpr int kThreads = 8;
  constexpr int kConnectionsPerThread = 25;
  constexpr int kRequestsPerConnection = 4;
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      std::vector<HttpClient> open;
      // A thread opens its 25 connections before it sends the first request and keeps them to the
      // end, so up to 200 are open together, spread over the four loops.
      for (int c = 0; c < kConnectionsPerThread; ++c) open.emplace_back(served.Port());
      for (int n = 0; n < kRequestsPerConnection; ++n) {
        for (HttpClient& client : open) {
          auto r = client.RoundTrip(BuildRequest("POST", "/echo?n", {}, std::string_view("xy")));
          if (r && r->body == "POST n 2 xy") ++ok;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // 8 threads with 25 connections and 4 requests each make 800. A failed or wrong answer is simply
  // not counted, so the total shows how many went astray.
  EXPECT_EQ(ok.load(), kThreads * kConnectionsPerThread * kRequestsPerConnection);
}

TEST(ListenTest, AddressesAndBindFailures) {
  App app(Config{});
  // An empty port after the colon asks the system to pick one, as port 0 does.
  auto port = app.Start("127.0.0.1:");
  ASSERT_TRUE(port) << port.error().Message();
  EXPECT_NE(*port, 0);

  App second(Config{});
  // The empty host stands for every local address, which includes the loopback address the first
  // App holds on this port, so the bind must fail.
  auto taken = second.Start(":" + std::to_string(*port));
  ASSERT_FALSE(taken);
  EXPECT_NE(taken.error().Message().find("in use"), std::string::npos) << taken.error().Message();

  App third(Config{});
  auto unknown = third.Start(":no-such-service-name");
  ASSERT_FALSE(unknown);
  EXPECT_FALSE(unknown.error().Message().empty());
}

// Parts with threads of their own start with the App's threads, and only when
// it serves; they stop after the network loops and the pool.
TEST(AppBackgroundTest, PartsStartWhenServingAndStopAfterwards) {
  struct Recording final : Background {
    // Keeps a reference, so the vector must outlive the part. The tests below declare the log
    // before the App that holds the part, and it is therefore destroyed after it.
    explicit Recording(std::vector<std::string>& log) : log(log) {}
    void Start() override { log.push_back("start"); }
    void Stop() override { log.push_back("stop"); }
    std::vector<std::string>& log;
  };
  std::vector<std::string> log;
  App app(Config{});
  app.AddBackground(std::make_shared<Recording>(log));
  EXPECT_TRUE(log.empty());
  auto port = app.Start("127.0.0.1:");
  ASSERT_TRUE(port) << port.error().Message();
  EXPECT_EQ(log, std::vector<std::string>{"start"});

  // An App that cannot bind starts nothing.
  std::vector<std::string> refusedLog;
  App refused(Config{});
  refused.AddBackground(std::make_shared<Recording>(refusedLog));
  // The port is still held by the first App, so Start fails; the empty log afterwards shows that
  // it failed before the part was started.
  ASSERT_FALSE(refused.Start("127.0.0.1:" + std::to_string(*port)));
  EXPECT_TRUE(refusedLog.empty());

  app.Stop();
  // Stopping twice is allowed, and the log must still hold a single "stop".
  app.Stop();
  EXPECT_EQ(log, (std::vector<std::string>{"start", "stop"}));
}

// The orderly stop: the listener closes at once, an idle keep-alive connection
// closes, the request in flight finishes and is told the connection closes.
TEST(ShutdownTest, RequestsInFlightFinishAndEverythingElseCloses) {
  Served served;
  HttpClient idle(served.Port());
  ASSERT_EQ(idle.RoundTrip(BuildRequest("GET", "/"))->status, 200);
  HttpClient busy(served.Port());
  ASSERT_TRUE(busy.Send(BuildRequest("GET", "/block/1")));
  ASSERT_TRUE(served.gate.WaitInside(1));

  // Shutdown blocks until the connections are gone, so it runs on a thread of its own while the
  // test plays the clients. If an assertion leaves the test early, the destructor of the future
  // waits for Shutdown, while `served` still exists.
  auto stopped = std::async(std::launch::async, [&] { return served.Get().Shutdown(); });
  // The gate is still closed here, so the idle connection has to go while the other request is
  // running, not after it.
  EXPECT_TRUE(idle.WaitClosed());
  // New connections are refused from the start of the stop.
  EXPECT_TRUE(WaitRefused(served.Port()));

  served.gate.Open();
  auto answer = busy.Read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "unblocked 1");
  EXPECT_EQ(answer->Header("Connection"), "close");
  // The client gives up its end before the outcome is taken, so nothing on this side keeps the
  // last connection alive while the stop waits for none to be left.
  busy.Close();
  const StopOutcome outcome = stopped.get();
  EXPECT_TRUE(outcome.Complete());
  EXPECT_EQ(served.Get().ActiveConnections(), 0u);
}

// A request that reached an idle keep-alive connection before the stop could
// see it is answered, with Connection: close, instead of being dropped with
// the connection. Connections take the two loops in turn, so the idle one and
// the stalled one share loop 1 while loop 0 closes the listener.
TEST(ShutdownTest, ARequestWaitingOnAnIdleConnectionIsStillAnswered) {
  Served served;
  std::vector<std::unique_ptr<HttpClient>> clients;
  // With two loops taking turns, connections 0 and 2 go to loop 0 and connection 1 to loop 1. The
  // stalled client below is the fourth and joins loop 1, next to clients[1]. Another number of
  // threads or clients would break this pairing.
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<HttpClient>(served.Port()));
    ASSERT_EQ(clients.back()->RoundTrip(BuildRequest("GET", "/"))->status, 200);
  }
  HttpClient& idle = *clients[1];
  HttpClient stalled(served.Port());
  ASSERT_TRUE(stalled.Send(BuildRequest("GET", "/stall")));
  ASSERT_TRUE(served.gate.WaitInside(1));
  // Loop 1 is stuck in /stall, so these bytes lie unread in the socket when the stop begins.
  ASSERT_TRUE(idle.Send(BuildRequest("GET", "/html")));

  auto stopped = std::async(std::launch::async, [&] { return served.Get().Shutdown(); });
  // Makes sure the stop has begun before the gate opens. Otherwise loop 1 could serve the request
  // as an ordinary one, and the case would not be tested.
  ASSERT_TRUE(WaitRefused(served.Port()));
  served.gate.Open();

  for (HttpClient* client : {&stalled, &idle}) {
    auto answer = client->Read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->Header("Connection"), "close");
    client->Close();
  }
  // Closes the other clients and also ends what `idle` refers to, so that reference must not be
  // used below this line.
  clients.clear();
  EXPECT_TRUE(stopped.get().Complete());
}

TEST(ShutdownTest, ARequestThatOutlastsTheLimitIsLeft) {
  Served served;
  HttpClient busy(served.Port());
  ASSERT_TRUE(busy.Send(BuildRequest("GET", "/block/1")));
  ASSERT_TRUE(served.gate.WaitInside(1));
  // The gate stays closed, so the request cannot finish within the 100 ms and its connection is
  // counted as left. The destructor of Served then opens the gate and lets the handler go.
  const StopOutcome outcome = served.Get().Shutdown({.requests = 100ms, .background = 100ms});
  EXPECT_EQ(outcome.connectionsLeft, 1u);
  EXPECT_FALSE(outcome.Complete());
}

// A part's queued work gets the background time of the stop; one that does
// not finish in it is reported.
TEST(ShutdownTest, BackgroundPartsDrainBeforeTheyStop) {
  // Drain reports at once whatever the test chose and does not wait for the deadline, so the
  // outcome depends on `finishes` alone.
  struct Draining final : Background {
    void Start() override {}
    void Stop() override { stopped = true; }
    bool Drain(std::chrono::steady_clock::time_point) override { return finishes; }
    bool finishes = true;
    bool stopped = false;
  };
  for (bool finishes : {true, false}) {
    // Adds the value of this round to a failure message, as both rounds run the same lines.
    SCOPED_TRACE(finishes);
    App app(Config{});
    auto part = std::make_shared<Draining>();
    part->finishes = finishes;
    app.AddBackground(part);
    ASSERT_TRUE(app.Start("127.0.0.1:0"));
    const StopOutcome outcome = app.Shutdown();
    EXPECT_EQ(outcome.backgroundLeft, !finishes);
    // A part that did not finish is not stopped (its thread may be stuck).
    EXPECT_EQ(part->stopped, finishes);
  }
}

TEST(RequestStatsTest, CountsNameTheEntryThatAnsweredAndTheStatusClass) {
  Served served;
  ASSERT_EQ(Fetch(served.Port(), "GET", "/")->status, 200);
  ASSERT_EQ(Fetch(served.Port(), "GET", "/")->status, 200);
  ASSERT_EQ(Fetch(served.Port(), "POST", "/guarded/upload", {}, std::string_view("x"))->status,
            401);
  ASSERT_TRUE(Fetch(served.Port(), "GET", "/no/such/page"));
  HttpClient big(served.Port());
  // The padding of 5000 bytes alone passes the header limit of 4096, so the request is refused
  // before it has a route and is counted under "unreadable".
  auto tooBig =
      big.RoundTrip("GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(5000, 'a') + "\r\n\r\n");
  ASSERT_TRUE(tooBig);
  EXPECT_EQ(tooBig->body, "error 431 Request Header Fields Too Large");

  // A request is counted once its answer is written, which may be just after the client has it.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  RequestStats stats = served.Get().Stats();
  // Waits for the five requests sent above: two to "/", one refused by the guard, one without a
  // route and one unreadable.
  while (stats.requests < 5 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
    stats = served.Get().Stats();
  }
  // `labels` and `byClass` run in parallel, and the columns for the status classes start at 1xx:
  // class 4 is read from index 3. `statusClass` must be at least 1. A label that is not there
  // counts as 0.
  auto count = [&](std::string_view label, int statusClass) -> std::uint64_t {
    for (std::size_t i = 0; i < stats.labels.size(); ++i) {
      if (stats.labels[i] == label) return stats.byClass[i][statusClass - 1];
    }
    return 0;
  };
  EXPECT_EQ(count("/", 2), 2u);
  EXPECT_EQ(count("middleware /guarded", 4), 1u);
  // This error handler leaves the status at 200.
  EXPECT_EQ(count("unmatched", 2), 1u);
  EXPECT_EQ(count("unreadable", 2), 1u);
  EXPECT_EQ(stats.requests, 5u);
  // Each request falls into exactly one bucket of the durations, so the buckets add up to the
  // number of requests.
  EXPECT_EQ(std::accumulate(stats.buckets.begin(), stats.buckets.end(), std::uint64_t{0}), 5u);
  EXPECT_GT(stats.seconds, 0);
}

// Records what the server tells a request log.
class RecordingLog final : public RequestLog {
 public:
  // Holds strings of its own, so a line stays valid after the call that delivered the record has
  // ended.
  struct Line {
    std::string method, path, query, clientAddress, userAgent;
    int status;
    std::size_t bodyBytes;
    bool cacheHit;
  };
  // Takes the number of producers, which Record then uses as the upper bound for the index it is
  // given.
  void Prepare(std::size_t producers) override { this->producers = producers; }
  // May be called from several server threads, so the lock guards the list. The check of the index
  // runs inside the lock too and reports a failure without stopping the server.
  void Record(std::size_t producer, const RequestRecord& r) noexcept override {
    std::lock_guard lock(mutex);
    EXPECT_LT(producer, producers);
    lines.push_back({std::string(r.method), std::string(r.path), std::string(r.query),
                     std::string(r.clientAddress), std::string(r.userAgent), r.status, r.bodyBytes,
                     r.cacheHit});
    changed.notify_all();
  }
  // Returns a copy made under the lock, so the test can read it while the server goes on
  // recording. After 10 s it returns what is there, and the caller has to check the size.
  std::vector<Line> WaitFor(std::size_t count) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 10s, [&] { return lines.size() >= count; });
    return lines;
  }

  std::size_t producers = 0;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Line> lines;
};

TEST(RequestLogTest, EveryAnswerIsRecordedWithWhatWasSent) {
  auto log = std::make_shared<RecordingLog>();
  Served served({.trustedProxies = "127.0.0.1", .requestLog = log});
  // Prepare must have run by the time the server is up; otherwise the bound that Record checks
  // against would still be 0.
  EXPECT_GT(log->producers, 0u);
  HttpClient client(served.Port());
  ASSERT_EQ(
      client
          .RoundTrip(BuildRequest("GET", "/cached?a=1",
                                  {{"User-Agent", "probe/1"}, {"X-Forwarded-For", "198.51.100.4"}}))
          ->status,
      200);
  ASSERT_TRUE(client.RoundTrip(BuildRequest("HEAD", "/"), /*headRequest=*/true));
  // A record may be written just after the client has its answer, so the test waits for both lines
  // instead of reading the list at once.
  const auto lines = log->WaitFor(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].method, "GET");
  EXPECT_EQ(lines[0].path, "/cached");
  EXPECT_EQ(lines[0].query, "a=1");
  EXPECT_EQ(lines[0].status, 200);
  EXPECT_EQ(lines[0].bodyBytes, std::string_view("from the cache").size());
  // The peer is trusted through the option above, so the log names the address from
  // X-Forwarded-For and not that of the connection.
  EXPECT_EQ(lines[0].clientAddress, "198.51.100.4");
  EXPECT_EQ(lines[0].userAgent, "probe/1");
  EXPECT_TRUE(lines[0].cacheHit);
  EXPECT_EQ(lines[1].method, "HEAD");
  EXPECT_EQ(lines[1].bodyBytes, 0u);  // HEAD sends none
  EXPECT_FALSE(lines[1].cacheHit);
}

// A trusted peer's X-Forwarded-For names the client; anyone else's is
// ignored. The trusted proxy's own connections are not capped per address.
TEST(TrustedProxyTest, ForwardedClientAddressOnlyFromTrustedPeers) {
  // With a cap of one connection per address, the two proxy clients below can be open together
  // only because their address is trusted.
  Served served({.maxConnectionsPerAddress = 1, .trustedProxies = "127.0.0.1"});
  const std::vector<std::pair<std::string, std::string>> forwarded = {
      {"X-Forwarded-For", "203.0.113.5"}};
  HttpClient proxy1(served.Port());
  HttpClient proxy2(served.Port());
  auto first = proxy1.RoundTrip(BuildRequest("GET", "/who", forwarded));
  auto second = proxy2.RoundTrip(BuildRequest("GET", "/who", forwarded));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->body, "203.0.113.5");
  EXPECT_EQ(second->body, "203.0.113.5");

  // The same header from a second loopback address that is not trusted: the answer must name the
  // connection's own address, and the cap of one applies to it.
  HttpClient stranger(served.Port(), "127.0.0.1", "127.0.0.2");
  auto own = stranger.RoundTrip(BuildRequest("GET", "/who", forwarded));
  ASSERT_TRUE(own);
  EXPECT_EQ(own->body, "127.0.0.2");
  HttpClient strangerAgain(served.Port(), "127.0.0.1", "127.0.0.2");
  auto capped = strangerAgain.Read();
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->status, 503);
}

TEST(WatchdogTest, EveryLoopThatRunsKeepsThePingsComing) {
  // Declared before the server, because the ping callback refers to it and may run until the
  // server has stopped.
  std::atomic<int> pings{0};
  // Three loops, so pings depend on loops other than the one that sends them. At 20 ms a period,
  // three pings need well under a second; the 10 s leave room for a slow machine.
  Served served({.networkThreads = 3, .watchdogPeriod = 20ms, .watchdogPing = [&] { ++pings; }});
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (pings < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_GE(pings.load(), 3);
}

}  // namespace
}  // namespace http
