// The mail notifier and its LOGIN authenticator.
#include "internal/services/mailer/mailer.hpp"

#include <utility>
#include <vector>

#include "lib/text/ascii.hpp"

namespace mailer {
namespace {

// Sends plain-text mail over SMTP and answers the server's LOGIN prompts. Init trims the settings
// and picks a working or a switched-off notifier. Send composes the message, then passes it with a
// fresh authenticator to the SMTP client, which calls back into Start and Next.
constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

// Text of nothing but white space gives an empty view, which Init treats as a missing setting.
// Inner blanks stay.
std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kWhiteSpace) - first + 1);
}

bool IsLocalHost(std::string_view name) {
  return name == "localhost" || name == "127.0.0.1" || name == "::1";
}

}  // namespace

error::Result<smtp::AuthStart> mailerAuth::Start(const smtp::ServerInfo& server) {
  if (!server.tls && !IsLocalHost(server.name)) {
    return error::Fail("smtp: the connection to " + server.name +
                       " is not encrypted; the credentials are not sent");
  }
  // With no initial response the server has to prompt for both values, which Next answers.
  return smtp::AuthStart{"LOGIN", ""};
}

error::Result<std::optional<std::string>> mailerAuth::Next(std::string_view challenge, bool more) {
  std::string prompt(Trim(challenge));
  // Trimming comes first so that "Username: " loses its colon too. Only one colon goes:
  // "username::" stays unknown.
  if (prompt.ends_with(':')) prompt.pop_back();
  text::LowerInPlace(prompt);
  if (!more) return std::nullopt;
  if (prompt == "username") return username;
  if (prompt == "password") return password;
  return error::Fail("unexpected server challenge: " + prompt);
}

mailer::mailer(std::string host, std::string port, std::string user, std::string password,
               smtp::Options options)
    : isEnabled(true),
      host(std::move(host)),
      port(std::move(port)),
      user(std::move(user)),
      password(std::move(password)),
      options(std::move(options)) {}

error::Result<void> mailer::Send(const std::string& to, const std::string& subject,
                                 const std::string& text) const {
  // Callers can't tell a skipped mail from a sent one by the result; IsEnabled tells them.
  if (!isEnabled) return {};
  const std::string message = ComposeMessage(to, user, subject, text);
  mailerAuth auth = GetMailerAuth(user, password);
  // `user` is both the login and the envelope sender, and ComposeMessage puts it in the From line
  // as well.
  return smtp::SendMail(host + ":" + port, &auth, user, std::vector<std::string>{to}, message,
                        options);
}

std::shared_ptr<interfaces::IMailer> Init(const interfaces::IEnv& env) {
  std::string host(Trim(env.GetSMTPHost()));
  std::string port(Trim(env.GetSMTPPort()));
  std::string user(Trim(env.GetSMTPUser()));
  std::string password(Trim(env.GetSMTPPassword()));
  if (host.empty() || port.empty() || user.empty() || password.empty()) {
    return std::make_shared<mailer>();
  }
  return std::make_shared<mailer>(std::move(host), std::move(port), std::move(user),
                                  std::move(password));
}

std::string ComposeMessage(std::string_view to, std::string_view from, std::string_view subject,
                           std::string_view text) {
  std::string message;
  // The fixed header text and line ends come to 72 bytes, so 96 covers them without a second
  // allocation.
  message.reserve(96 + to.size() + from.size() + subject.size() + text.size());
  message.append("To: ").append(to).append("\r\n");
  message.append("From: ").append(from).append("\r\n");
  message.append("Subject: ").append(subject).append("\r\n");
  // The second CRLF is the empty line that ends the headers.
  message.append("Content-Type: text/plain; charset=\"UTF-8\"\r\n\r\n");
  message.append(text).append("\r\n");
  return message;
}

}  // namespace mailer
