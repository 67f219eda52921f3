// The mail notifier: one plain-text mail per Send through the configured SMTP server.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/interfaces/env.hpp"
#include "internal/interfaces/mailer.hpp"
#include "lib/error/error.hpp"
#include "lib/smtp/auth.hpp"
#include "lib/smtp/client.hpp"

namespace mailer {

// Answers the server's LOGIN prompts with one user name and password. Refuses
// to start unless the connection is under TLS or goes to this host, so the
// credentials never cross a network in the clear.
class mailerAuth final : public smtp::Auth {
 public:
  mailerAuth(std::string username, std::string password)
      : username(std::move(username)), password(std::move(password)) {}

  // "LOGIN" with no initial response; fails on a plain connection to another host.
  error::Result<smtp::AuthStart> Start(const smtp::ServerInfo& server) override;
  // "Username:" and "Password:" (any case, blanks and the colon optional) get
  // the user name and the password; after success (more == false) no answer;
  // any other prompt fails with "unexpected server challenge: %s".
  error::Result<std::optional<std::string>> Next(std::string_view challenge, bool more) override;

 private:
  std::string username;
  std::string password;
};

// Sends through host:port as user, authenticating with LOGIN. Switched off
// (every Send succeeds at once) when any setting is empty. Immutable, so any
// number of threads may send at once, each on its own connection.
class mailer final : public interfaces::IMailer {
 public:
  // Switched off.
  mailer() = default;
  // Switched on; `options` carries the time limits and, in tests, an extra trusted authority.
  mailer(std::string host, std::string port, std::string user, std::string password,
         smtp::Options options = {});

  // Blocks for the whole exchange (bounded by the time limits of smtp::Options).
  // Errors are those of smtp::SendMail.
  error::Result<void> Send(const std::string& to, const std::string& subject,
                           const std::string& text) const override;

  mailerAuth GetMailerAuth(std::string username, std::string password) const {
    return mailerAuth(std::move(username), std::move(password));
  }

  bool IsEnabled() const noexcept override { return isEnabled; }

 private:
  bool isEnabled = false;
  std::string host;
  std::string port;
  std::string user;
  std::string password;
  smtp::Options options;
};

// The notifier from the SMTP settings, each trimmed of surrounding white space;
// switched off when any of the four is empty. Cannot fail.
std::shared_ptr<interfaces::IMailer> Init(const interfaces::IEnv& env);

// The message as the server receives it: To, From, Subject and Content-Type
// lines, an empty line and the text with a line end, lines ended by CRLF
// (the client turns the text's bare line feeds into CRLF on the wire).
std::string ComposeMessage(std::string_view to, std::string_view from, std::string_view subject,
                           std::string_view text);

}  // namespace mailer
