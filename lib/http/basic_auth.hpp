// The HTTP basic-authentication step that guards a path prefix.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error/error.hpp"
#include "lib/http/context.hpp"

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

// Equal length, then every byte compared whatever the first difference.
bool ConstantTimeEquals(std::string_view a, std::string_view b) noexcept;

// The step for App::Use(prefix, MethodSet::All(), ...). A request whose
// credentials match an entry of `users` passes on, with the user name in the
// request-local "username"; any other gets 401, "WWW-Authenticate: basic
// realm=Restricted" and the plain-text body "Unauthorized", and stops there
// (no failure, so no error handler). Read-only; thread-safe.
Middleware BasicAuth(BasicAuthUsers users);

}  // namespace http
