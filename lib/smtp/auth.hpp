// The plug-in point for SMTP authentication mechanisms.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error/error.hpp"

namespace smtp {

// What the client knows of the server when authentication starts.
struct ServerInfo {
  std::string name;                     // host part of the address dialled
  bool tls = false;                     // the connection is under STARTTLS
  std::vector<std::string> mechanisms;  // parameters of the AUTH extension
};

// The first line of an AUTH exchange.
struct AuthStart {
  std::string mechanism;
  std::string initialResponse;  // raw bytes; empty means none
};

// One authentication mechanism, used for one exchange by one thread.
class Auth {
 public:
  virtual ~Auth() = default;
  // A failure aborts the send before any credential leaves the client.
  virtual error::Result<AuthStart> Start(const ServerInfo& server) = 0;
  // `challenge` is already decoded from Base64. `more` is true while the
  // server waits for an answer (334) and false once it accepted (235).
  // No answer ends the exchange.
  virtual error::Result<std::optional<std::string>> Next(std::string_view challenge, bool more) = 0;
};

}  // namespace smtp
