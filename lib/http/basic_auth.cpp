/*
 * Lets a request pass only when its Authorization header matches a table of users, and slows down
 * guessing per client address. The returned step asks the throttle first, then parses the header
 * and compares the result with the table, and reports the outcome back to the throttle. The table
 * and the throttle are shared by all copies of the step, so failures add up across threads and
 * connections.
 */
#include "lib/http/basic_auth.hpp"

#include <memory>
#include <utility>

#include "lib/crypto/digest.hpp"
#include "lib/http/detail/request_state.hpp"
#include "lib/text/base64.hpp"

namespace http {

std::optional<std::string> DecodeBase64(std::string_view text) {
  return text::Base64Decode(text, text::LineBreaks::kIgnored);
}

std::optional<BasicCredentials> ParseBasicAuthorization(std::string_view header) {
  // At least one byte must follow the six of the prefix. "Basic YTpi" has 10 bytes; the text from
  // the seventh on, "YTpi", decodes to "a:b", which is user "a" and password "b".
  if (header.size() <= 6 || !EqualsIgnoreCase(header.substr(0, 5), "basic")) return std::nullopt;
  std::optional<std::string> decoded = DecodeBase64(header.substr(6));
  if (!decoded) return std::nullopt;
  const std::size_t colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  // Only the first colon separates, so "a:b:c" gives the password "b:c". A user name therefore
  // cannot hold a colon, while either part may be empty.
  return BasicCredentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) noexcept {
  return crypto::SecretsEqual(a, b);
}

namespace {

// Every entry is compared, and both parts of each, so the time tells nothing
// about which part of a guess was right.
bool Matches(const BasicAuthUsers& users, const BasicCredentials& credentials) noexcept {
  bool matched = false;
  for (const auto& [user, password] : users) {
    const bool userEqual = ConstantTimeEquals(credentials.user, user);
    const bool passwordEqual = ConstantTimeEquals(credentials.password, password);
    // Written with | and & instead of || and &&, which may skip their right side, and without
    // leaving the loop at a match.
    matched |= userEqual & passwordEqual;
  }
  return matched;
}

}  // namespace

Middleware BasicAuth(BasicAuthUsers users, LoginThrottle::Options throttle) {
  auto table = std::make_shared<const BasicAuthUsers>(std::move(users));
  auto logins = std::make_shared<LoginThrottle>(std::move(throttle));
  return [table, logins](RequestContext& ctx) -> error::Result<Flow> {
    const std::string_view address = ctx.ClientAddress();
    // Asked before the credentials are read, so a request turned away here is not compared with
    // the table and adds no further failure.
    if (const std::chrono::seconds wait = logins->LockedFor(address); wait.count() > 0) {
      ctx.SetHeader("Retry-After", std::to_string(wait.count()));
      ctx.SetStatus(429);
      ctx.SetBody("Too Many Requests");
      return Flow::Stop;
    }
    // Header() gives an empty text both for a missing and for an empty header. Asking for presence
    // makes an empty or malformed Authorization count as an attempt too.
    const bool attempted = ctx.HasHeader("Authorization");
    if (auto credentials = ParseBasicAuthorization(ctx.Header("Authorization"))) {
      if (Matches(*table, *credentials)) {
        logins->Succeeded(address);
        ctx.SetLocal("username", credentials->user);
        return Flow::Next;
      }
    }
    // A request without credentials is no guess: the browser asks for them first.
    if (attempted) logins->Failed(address);
    ctx.SetHeader("WWW-Authenticate", "basic realm=Restricted");
    ctx.SetStatus(401);
    ctx.SetBody("Unauthorized");
    return Flow::Stop;
  };
}

}  // namespace http
