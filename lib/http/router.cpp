/*
 * Holds the ordered table of steps and routes and answers questions about it: which entry comes
 * next for a request, what body size applies, which other methods would match. Patterns are cut
 * into pieces when registered and matched piece by piece. Callers pass each path twice, in
 * matching form to compare and raw to cut values from; the two must share offsets, which
 * MatchingPath keeps by only cutting the end and lowering letters in place.
 */
#include "lib/http/router.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "lib/text/ascii.hpp"

namespace http {
namespace {

std::string Normalised(std::string_view text) {
  std::string out;
  MatchingPath(text, out);
  return out;
}

}  // namespace

// Turns "/A/B//" into "/a/b"; the size test keeps one character, so "//" becomes "/".
void MatchingPath(std::string_view path, std::string& out) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  out.assign(path);
  text::LowerInPlace(out);
}

bool IsInt64(std::string_view text) noexcept {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  // The limit is 2^63, as the negative range reaches one further: 9223372036854775808 is accepted
  // with a minus sign and refused without.
  const std::uint64_t limit = std::uint64_t{1} << 63;
  return negative ? magnitude <= limit : magnitude < limit;
}

// Cuts "/users/:id<int>/edit" into the literal "/users/", the integer parameter "id" and the
// literal "/edit". The whole pattern is lowered first, so a parameter written ":ID" is named "id".
Pattern::Pattern(std::string_view pattern) {
  std::string lowered = Normalised(pattern);
  std::string_view rest = lowered;
  while (!rest.empty()) {
    std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) {
      pieces_.push_back({std::string(rest), {}, false});
      break;
    }
    if (colon > 0) pieces_.push_back({std::string(rest.substr(0, colon)), {}, false});
    rest.remove_prefix(colon + 1);
    std::size_t end = rest.find_first_of("/<");
    Piece param{{}, std::string(rest.substr(0, end)), false};
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (rest.starts_with("<int>")) {
      param.isInt = true;
      rest.remove_prefix(5);
    }
    pieces_.push_back(std::move(param));
  }
}

bool Pattern::Match(std::string_view matchPath, std::string_view rawPath,
                    RouteParams& params) const {
  std::size_t pos = 0;
  // The caller's params may hold entries already; a failed match cuts the list back to this size,
  // removing just what it added.
  std::size_t firstParam = params.size();
  for (const Piece& piece : pieces_) {
    if (piece.name.empty() && !piece.literal.empty()) {
      // A path that ends too soon gives a shorter substring, which compares unequal. pos never
      // passes the end of matchPath, so substr does not throw.
      if (matchPath.substr(pos, piece.literal.size()) != piece.literal) {
        params.resize(firstParam);
        return false;
      }
      pos += piece.literal.size();
      continue;
    }
    std::size_t end = matchPath.find('/', pos);
    // The end comes from the matching path, so raw trailing slashes stay out of the value:
    // "/Users/Ab/" against "/users/:id" gives "Ab", from offset 7 to 9.
    if (end == std::string_view::npos) end = matchPath.size();
    std::string_view value = rawPath.substr(pos, end - pos);
    if (value.empty() || (piece.isInt && !IsInt64(value))) {
      params.resize(firstParam);
      return false;
    }
    params.push_back({piece.name, value});
    pos = end;
  }
  // Text left over after the last piece is a mismatch: "/users/:id" does not match "/users/7/x".
  if (pos != matchPath.size()) {
    params.resize(firstParam);
    return false;
  }
  return true;
}

void Router::AddMiddleware(std::string prefix, MethodSet methods, Middleware step, Reads reads,
                           std::string label) {
  Entry e;
  e.kind = Entry::Kind::Middleware;
  e.methods = methods;
  // The default label uses the prefix as given, before it is lowered and trimmed.
  e.label = label.empty() ? "middleware " + prefix : std::move(label);
  e.prefix = Normalised(prefix);
  e.step = std::move(step);
  e.reads = reads;
  entries_.push_back(std::move(e));
}

void Router::AddRecovery(std::string prefix, MethodSet methods) {
  Entry e;
  e.kind = Entry::Kind::Recovery;
  e.methods = methods;
  e.label = "recovery";
  e.prefix = Normalised(prefix);
  entries_.push_back(std::move(e));
}

void Router::AddRoute(MethodSet methods, std::string_view pattern, Handler handler, RunOn runOn,
                      BodyLimit bodyLimit) {
  Entry e;
  e.kind = Entry::Kind::Route;
  e.methods = methods;
  e.pattern = Pattern(pattern);
  e.label = std::string(pattern);
  e.handler = std::move(handler);
  e.runOn = runOn;
  e.bodyLimit = bodyLimit.bytes;
  entries_.push_back(std::move(e));
}

bool Router::Matches(const Entry& e, std::string_view matchPath, std::string_view rawPath,
                     RouteParams& params) const {
  // Steps return before params is cleared, so passing one leaves the list alone; a route that
  // fails to match leaves it empty.
  if (e.kind != Entry::Kind::Route) return matchPath.starts_with(e.prefix);
  params.clear();
  return e.pattern.Match(matchPath, rawPath, params);
}

// Calling again with the index after a hit continues the walk through the table.
std::size_t Router::Find(std::size_t from, Method method, std::string_view matchPath,
                         std::string_view rawPath, RouteParams& params) const {
  for (std::size_t i = from; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    if (e.methods.Has(method) && Matches(e, matchPath, rawPath, params)) return i;
  }
  return entries_.size();
}

std::size_t Router::RouteBodyLimit(Method method, std::string_view matchPath,
                                   std::string_view rawPath, std::size_t fallback) const {
  RouteParams scratch;
  for (const Entry& e : entries_) {
    if (e.kind != Entry::Kind::Route || !e.methods.Has(method)) continue;
    scratch.clear();
    if (!e.pattern.Match(matchPath, rawPath, scratch)) continue;
    // The first matching route decides, even when it declares no limit and a later match does.
    return e.bodyLimit != 0 ? e.bodyLimit : fallback;
  }
  return fallback;
}

std::size_t Router::LargestBodyLimit(std::size_t fallback) const noexcept {
  std::size_t largest = fallback;
  // Steps keep the default bodyLimit of 0, so they never raise the maximum.
  for (const Entry& e : entries_) largest = std::max(largest, e.bodyLimit);
  return largest;
}

std::string Router::OtherMethods(Method method, std::string_view matchPath,
                                 std::string_view rawPath) const {
  std::string out;
  RouteParams scratch;
  for (std::size_t m = 0; m < kMethodNames.size(); ++m) {
    // The cast relies on kMethodNames listing the names in the order of the Method values.
    Method other = static_cast<Method>(m);
    if (other == method) continue;
    for (const Entry& e : entries_) {
      if (e.kind != Entry::Kind::Route || !e.methods.Has(other)) continue;
      scratch.clear();
      if (!e.pattern.Match(matchPath, rawPath, scratch)) continue;
      if (!out.empty()) out += ", ";
      out += kMethodNames[m];
      // One matching route is enough; going on could list the same method twice.
      break;
    }
  }
  return out;
}

}  // namespace http
