// The per-request object through which steps and handlers read the request and write the response.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/context/context.hpp"
#include "lib/error/error.hpp"
#include "lib/http/method.hpp"
#include "lib/view/value.hpp"

namespace view {
class Engine;
}

namespace http {

class RequestContext;
// What a middleware step decided.
enum class Flow { Next, Stop };

namespace detail {
struct RequestState;
// The storage behind a context, for the server's own parts (lib/http/detail).
RequestState& StateOf(RequestContext& ctx) noexcept;
}  // namespace detail

// What RequestContext::Defer returns: a success for a handler or a step
// (Flow::Stop), since the dispatcher ignores the outcome of an entry that
// deferred and runs it again on the blocking pool.
struct Deferral {
  operator error::Result<void>() const { return {}; }
  operator error::Result<Flow>() const { return Flow::Stop; }
};

// One request and its response. Made by the server for each request and used
// by one thread at a time; it is also the context handed to database calls
// (never cancelled: an orderly stop lets requests in flight finish), which
// refuse to run while MayBlock() is false.
class RequestContext : public context::Context {
 public:
  explicit RequestContext(detail::RequestState& state) noexcept : impl_(state) {}

  bool Cancelled() const noexcept override { return false; }

  // --- request ---
  Method GetMethod() const noexcept;
  std::string_view MethodText() const noexcept;
  // The path as received: no query, escapes not decoded, case and slashes kept.
  std::string_view Path() const noexcept;
  // The raw query string without "?", empty when there is none.
  std::string_view Query() const noexcept;
  // The address the request came from, as text ("192.0.2.7"): the peer of
  // its connection, or, when that peer is a trusted proxy
  // (ServerLimits::trustedProxies), the client its X-Forwarded-For names.
  std::string_view ClientAddress() const noexcept;
  // The first header of that name (case-insensitive), empty when absent.
  std::string_view Header(std::string_view name) const noexcept;
  bool HasHeader(std::string_view name) const noexcept;
  // How many headers of that name the request has.
  std::size_t HeaderCount(std::string_view name) const noexcept;
  std::string_view Body() const noexcept;
  // The value of a route parameter cut from the path, empty when the route has none.
  std::string_view Param(std::string_view name) const noexcept;
  // Appends the route parameter percent-decoded (text::AppendPercentDecoded) to
  // `out`; false, with `out` as it was, when an escape is broken or the decoded
  // bytes are not UTF-8. Routing itself matches the path as received.
  bool DecodedParam(std::string_view name, std::string& out) const;
  // The first non-empty value of the form field named exactly `name`: in the
  // query string first, then in a URL-encoded body, then in a multipart body
  // (the media type of Content-Type says which, parameters and letter case
  // aside); `fallback` when none is found. A source that cannot be read (a "%"
  // not followed by two hex digits anywhere in the query or a URL-encoded body,
  // a multipart body without its boundaries) holds no values, so the lookup goes
  // on with the next source.
  std::string FormValue(std::string_view name, std::string_view fallback) const;

  // --- response ---
  void SetStatus(int status) noexcept;
  int GetStatus() const noexcept;
  // Replaces every header of that name.
  void SetHeader(std::string_view name, std::string_view value);
  std::string_view ResponseHeader(std::string_view name) const noexcept;
  void RemoveHeader(std::string_view name);
  // Adds `token` to the comma-separated header (", " between), unless present.
  void AppendHeaderToken(std::string_view name, std::string_view token);
  // Copies into the response's own buffer, which keeps its capacity from
  // request to request on a connection.
  void SetBody(std::string_view body);
  // Sends `body` without copying it (a cached file, a prebuilt page); the
  // response holds a reference until it is written. SetBody, Render and the
  // resets replace it.
  void SetSharedBody(std::shared_ptr<const std::string> body);
  std::string_view ResponseBody() const noexcept;
  // Status 200, no headers but those the server always sends, empty body.
  void ResetResponse();

  // Renders `name` inside `layout` with the application's view engine. On
  // success Content-Type becomes "text/html; charset=utf-8" and the body the
  // page; on failure the response is left as it was.
  error::Result<void> Render(std::string_view name, const view::ViewData& data,
                             std::string_view layout);
  // 302 Found with Location set to `location` unchanged.
  error::Result<void> Redirect(std::string_view location);

  // Says that an in-process cache answered (a stored page sent without
  // building it); the request log shows it.
  void MarkCacheHit() noexcept;

  // Request-local values (the basic-auth step stores the user name there).
  void SetLocal(std::string_view key, std::string value);
  std::string_view Local(std::string_view key) const noexcept;

  // A string of this request for keys and paths built while serving it. It is
  // empty when the request starts, keeps what was written into it until the
  // request ends (also across Defer), and keeps its capacity from request to
  // request on a connection, so building into it allocates nothing once warm.
  // One user at a time: a step that uses it for its own work leaves nothing
  // there that a later entry relies on, and a later writer replaces it.
  std::string& Scratch() noexcept;

  // --- blocking work ---
  // False while the request runs on a network thread, where waiting on a
  // database or mail server would hold up other connections.
  bool MayBlock() const noexcept override;
  // A route that always waits on another server says so when it is added
  // (RunOn::BlockingPool) and never sees MayBlock() false. An entry that waits
  // only sometimes (a page on a cache miss, the error handler when it mails)
  // marks the request and returns at once when it finds MayBlock() false:
  //   if (!ctx.MayBlock()) return ctx.Defer();
  // The dispatcher then runs the same entry again on the blocking pool, with
  // the response and Scratch() as they were. Nothing the entry did before
  // deferring may have side effects. Deferring where MayBlock() is true fails
  // the request.
  [[nodiscard]] Deferral Defer() noexcept;
  // Whether Defer was called and the dispatcher has not yet taken it up.
  bool Deferred() const noexcept;

 private:
  friend detail::RequestState& detail::StateOf(RequestContext& ctx) noexcept;
  detail::RequestState& impl_;
};

// Where a route's handler runs: on the network thread of its connection
// (it must not wait), or from its start on a blocking-pool thread (it reads a
// database or another server on every request).
enum class RunOn { NetworkThread, BlockingPool };

// The longest request body a route takes, when it takes more than the
// application's Config::bodyLimit (an upload). A request for that route's
// method and path may announce up to `bytes`; every other request keeps the
// application's limit. The bodies still share Config::bodyBudget.
struct BodyLimit {
  std::size_t bytes = 0;
};

// What a middleware step looks at. A step that decides on the request line
// and header fields alone (HeadOnly: authentication, origin checks, headers it
// adds) runs as soon as the head has arrived, before any byte of the body is
// read and before "100 Continue" is sent; when it answers by itself (or the
// path has no route), the answer goes out without the body being read. A step
// that may read the body (WholeRequest) runs once the whole request is in.
enum class Reads { WholeRequest, HeadOnly };

// Header names and values, in order.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A route handler or middleware body: success, or the failure for the error handler.
using Handler = std::function<error::Result<void>(RequestContext&)>;

// Either answers by itself (Stop), passes the request on (Next) or fails.
using Middleware = std::function<error::Result<Flow>(RequestContext&)>;

// Turns any failure into the answer; its own failure makes a bare 500.
using ErrorHandler = std::function<error::Result<void>(RequestContext&, const error::Error&)>;

}  // namespace http
