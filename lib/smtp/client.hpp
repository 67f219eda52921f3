// Sends one mail over one SMTP connection: EHLO/HELO, STARTTLS, AUTH, MAIL, RCPT, DATA, QUIT.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error/error.hpp"
#include "lib/smtp/auth.hpp"

namespace smtp {

struct Options {
  // Bounds the TCP connection attempt (all addresses together).
  std::chrono::milliseconds connectTimeout{std::chrono::seconds(10)};
  // Bounds each command's write and the wait for its whole reply, and the TLS handshake.
  std::chrono::milliseconds replyTimeout{std::chrono::seconds(30)};
  // A PEM file of extra trusted authorities, on top of the system store.
  std::string extraCaFile;
};

// Delivers `message` (header and body; bare line feeds and carriage returns
// become CRLF and leading full stops are doubled on the wire) from `from` to every address in `to`
// through the server at `address` ("host:port", "[v6]:port"). Upgrades to TLS when the server
// offers STARTTLS; authenticates with `auth` when not null and the server was greeted with EHLO.
// Opens one connection and closes it on every path. Errors: "smtp: A line must not contain CR or
// LF" before connecting, network and TLS failures, "%03d %s" for an unexpected reply, "smtp: server
// doesn't support AUTH", and the authenticator's own failures. Thread-safe: calls share nothing.
error::Result<void> SendMail(std::string_view address, Auth* auth, std::string_view from,
                             const std::vector<std::string>& to, std::string_view message,
                             const Options& options = {});

// The DATA payload: bare LF and bare CR turned into CRLF, full stops at line
// starts doubled, and the final ".\r\n" (preceded by CRLF if `message` lacks one).
std::string EncodeData(std::string_view message);

}  // namespace smtp
