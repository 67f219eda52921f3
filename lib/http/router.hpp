// The flat, ordered table of middleware steps and routes, and how a path is matched against it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lib/http/context.hpp"
#include "lib/http/method.hpp"

namespace http {

// A parameter of the matched route: its name in the pattern and the text cut
// from the path. Both view storage that outlives the request (the table, the
// request's path).
struct RouteParam {
  std::string_view name;
  std::string_view value;
};
using RouteParams = std::vector<RouteParam>;

// The path used for matching: ASCII letters lowered, trailing slashes removed
// ("/" stays "/"). Written into `out`, whose capacity is reused.
void MatchingPath(std::string_view path, std::string& out);

// A route pattern split into literal text and ":name" / ":name<int>" parameters.
class Pattern {
 public:
  explicit Pattern(std::string_view pattern);
  // Matches the matching path; on success appends the parameters, cut from
  // `rawPath` (same offsets, case and escapes as received), to `params`.
  bool Match(std::string_view matchPath, std::string_view rawPath, RouteParams& params) const;

 private:
  struct Piece {
    std::string literal;  // empty for a parameter
    std::string name;
    bool isInt = false;
  };
  std::vector<Piece> pieces_;
};

// A signed 64-bit decimal: optional sign, one or more digits, in range.
bool IsInt64(std::string_view text) noexcept;

// One entry of the table. Read-only once serving starts.
struct Entry {
  enum class Kind { Middleware, Recovery, Route };
  Kind kind = Kind::Route;
  MethodSet methods;
  std::string prefix;  // middleware and recovery: lowered, trailing slashes removed
  Pattern pattern{""};
  Middleware step;
  Reads reads = Reads::WholeRequest;  // middleware only
  Handler handler;
  RunOn runOn = RunOn::NetworkThread;  // routes only
  std::size_t bodyLimit = 0;           // routes only; 0: the application's
  // What the request counts name it by: a route's pattern as registered, a
  // step's given label or "middleware " and its prefix.
  std::string label;
};

// The table; entries are tried in registration order. Not locked: fill it
// before serving, read it from any thread afterwards.
class Router {
 public:
  void AddMiddleware(std::string prefix, MethodSet methods, Middleware step,
                     Reads reads = Reads::WholeRequest, std::string label = {});
  void AddRecovery(std::string prefix, MethodSet methods);
  void AddRoute(MethodSet methods, std::string_view pattern, Handler handler,
                RunOn runOn = RunOn::NetworkThread, BodyLimit bodyLimit = {});

  std::size_t Size() const noexcept { return entries_.size(); }
  const Entry& At(std::size_t i) const noexcept { return entries_[i]; }

  // The first entry at or after `from` registered for `method` that matches;
  // Size() when none does. A matching route replaces `params`.
  std::size_t Find(std::size_t from, Method method, std::string_view matchPath,
                   std::string_view rawPath, RouteParams& params) const;

  // The body limit of the first route registered for `method` that matches, or
  // `fallback` when there is none or it declares none.
  std::size_t RouteBodyLimit(Method method, std::string_view matchPath, std::string_view rawPath,
                             std::size_t fallback) const;
  // The largest body limit any route declares, and at least `fallback`.
  std::size_t LargestBodyLimit(std::size_t fallback) const noexcept;

  // The methods other than `method` for which a route matches, in the fixed
  // order joined by ", "; empty when there are none.
  std::string OtherMethods(Method method, std::string_view matchPath,
                           std::string_view rawPath) const;

 private:
  bool Matches(const Entry& e, std::string_view matchPath, std::string_view rawPath,
               RouteParams& params) const;

  std::vector<Entry> entries_;
};

}  // namespace http
