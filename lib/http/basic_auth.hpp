// The HTTP basic-authentication step that guards a path prefix.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error/error.hpp"
#include "lib/http/context.hpp"
#include "lib/http/login_throttle.hpp"

namespace http {

// User name -> password; names are compared exactly (case-sensitive).
using BasicAuthUsers = std::map<std::string, std::string, std::less<>>;

struct BasicCredentials {
  std::string user;
  std::string password;
};

// Reads an "Authorization" value: longer than 6 bytes, the first five
// letters "basic" in any case, the sixth byte skipped, then standard Base64
// with "=" padding (line breaks ignored) of "user:password", split at the
// first ":". Empty when any of that fails.
std::optional<BasicCredentials> ParseBasicAuthorization(std::string_view header);

// Decodes standard Base64 (RFC 4648 alphabet, padding required, CR and LF
// skipped); empty when the text is not valid.
std::optional<std::string> DecodeBase64(std::string_view text);

// Whether both are the same bytes, in a time that depends on neither their
// contents nor their lengths (see crypto::SecretsEqual).
bool ConstantTimeEquals(std::string_view a, std::string_view b) noexcept;

// The step for App::Use(prefix, MethodSet::All(), ..., Reads::HeadOnly). A
// request whose credentials match an entry of `users` (every entry compared,
// user name and password in constant time) passes on, with the user name in
// the request-local "username"; any other gets 401, "WWW-Authenticate: basic
// realm=Restricted" and the plain-text body "Unauthorized", and stops there
// (no failure, so no error handler). Logins are throttled per client address
// (see LoginThrottle): a request carrying credentials that do not match
// counts as a failure, and while its address is locked out every request
// gets 429, "Retry-After" with the seconds left and the plain-text body "Too
// Many Requests", whatever its credentials. Thread-safe.
Middleware BasicAuth(BasicAuthUsers users, LoginThrottle::Options throttle = {});

}  // namespace http
