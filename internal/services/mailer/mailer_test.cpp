// The notifier's settings, its message on the wire and its LOGIN answers.
#include "internal/services/mailer/mailer.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/services/env/env.hpp"
#include "lib/text/base64.hpp"
#include "tests/support/smtp_peer.hpp"

namespace mailer {
namespace {

using testsupport::FakeSmtpServer;
using testsupport::SmtpPeer;

// Checks the notifier from its settings down to the bytes a server receives. SmtpSettings feeds
// the tests that go through Init; others construct the notifier directly, or call the
// authenticator and ComposeMessage with no server at all. FakeSmtpServer plays a scripted dialogue
// and records the client's commands, while SmtpPeer takes in a whole mail whose login, envelope
// and content can be compared.
env::env SmtpSettings(std::string host, std::string port, std::string user, std::string password) {
  return env::env(env::Settings{.smtpHost = std::move(host),
                                .smtpPort = std::move(port),
                                .smtpUser = std::move(user),
                                .smtpPassword = std::move(password)});
}

TEST(MailerInitTest, IncompleteSettingsSwitchMailOff) {
  // A live server on a real port: if a notifier did try to send, its commands would show up in
  // Lines.
  FakeSmtpServer server("220 fake", FakeSmtpServer::Dialogue({"AUTH LOGIN"}));
  const std::string port = std::to_string(server.Port());
  // One setting is missing in each case. The last two hold only blanks, so they count as empty
  // only after Init has trimmed them.
  const env::env cases[] = {
      SmtpSettings("", port, "u@example.test", "p"),
      SmtpSettings("127.0.0.1", "", "u@example.test", "p"),
      SmtpSettings("127.0.0.1", port, " \t", "p"),
      SmtpSettings("127.0.0.1", port, "u@example.test", "   "),
  };
  for (const auto& env : cases) {
    auto notifier = Init(env);
    EXPECT_FALSE(dynamic_cast<const mailer&>(*notifier).IsEnabled());
    // Switched off means success, not an error, so callers need no special case for a site without
    // mail.
    EXPECT_TRUE(notifier->Send("admin@example.test", "s", "t").has_value());
  }
  EXPECT_TRUE(server.Lines().empty());
}

TEST(MailerTest, SendsTheExactMessageWithTrimmedSettings) {
  // The peer expects the password with its inner blank, so trimming may touch the ends only.
  SmtpPeer peer(
      testsupport::SmtpPeerOptions().Login("blog@example.test", "pa ss").LoginWithoutTls());
  const env::env env = SmtpSettings(" localhost\t", " " + std::to_string(peer.Port()) + " ",
                                    "  blog@example.test\n", " pa ss ");
  auto notifier = Init(env);

  // The text mixes the awkward line forms: a ready CRLF, bare line feeds and a line that starts
  // with a dot, which SMTP must escape on the wire.
  auto sent = notifier->Send("admin@example.test", "Ошибка на сайте example.test",
                             "Код: 500\r\nТекст: first\nsecond\n.dot\n");
  ASSERT_TRUE(sent.has_value()) << sent.error().Message();
  auto mail = peer.WaitMail(0);
  ASSERT_TRUE(mail.has_value());
  // Reached as localhost without STARTTLS: LOGIN is allowed and went through.
  EXPECT_EQ(mail->login, "blog@example.test");
  EXPECT_EQ(mail->from, "blog@example.test");
  EXPECT_EQ(mail->to, std::vector<std::string>{"admin@example.test"});
  EXPECT_EQ(mail->mailOptions, std::vector<std::string>{"BODY=8BITMIME"});
  // Bare line feeds arrive as CRLF, the existing CRLF isn't doubled, and the dot arrives once. The
  // empty line at the end comes from the text's own line end followed by the one ComposeMessage
  // adds.
  EXPECT_EQ(mail->content,
            "To: admin@example.test\r\n"
            "From: blog@example.test\r\n"
            "Subject: Ошибка на сайте example.test\r\n"
            "Content-Type: text/plain; charset=\"UTF-8\"\r\n"
            "\r\n"
            "Код: 500\r\nТекст: first\r\nsecond\r\n.dot\r\n\r\n");
}

TEST(MailerTest, AuthenticatesUnderStartTls) {
  const auto cert = testsupport::MakeTestCertificate({"localhost"}, {});
  SmtpPeer peer(testsupport::SmtpPeerOptions().Tls(cert).Login("u@example.test", "p"));
  smtp::Options options;
  // The test certificate is signed by no public authority, so the client has to be told to accept
  // it.
  options.extraCaFile = cert.certFile;
  // Constructed directly because Init offers no way to pass options.
  const mailer notifier("localhost", std::to_string(peer.Port()), "u@example.test", "p", options);
  auto sent = notifier.Send("admin@example.test", "s", "t");
  ASSERT_TRUE(sent.has_value()) << sent.error().Message();
  auto mail = peer.WaitMail(0);
  ASSERT_TRUE(mail.has_value());
  EXPECT_EQ(mail->login, "u@example.test");
  std::filesystem::remove_all(cert.directory);
}

TEST(MailerTest, KeepsCredentialsFromARemoteServerWithoutTls) {
  // 127.0.0.2 is this machine too, but not a name the authenticator trusts.
  FakeSmtpServer server("220 fake", FakeSmtpServer::Dialogue({"AUTH LOGIN PLAIN"}), "127.0.0.2");
  const mailer notifier("127.0.0.2", std::to_string(server.Port()), "u@example.test", "secret");
  auto sent = notifier.Send("admin@example.test", "s", "t");
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().Message(),
            "smtp: the connection to 127.0.0.2 is not encrypted; the credentials are not sent");
  // Waits for the connection to end before Lines is read, so that the closing QUIT is already
  // recorded.
  ASSERT_TRUE(server.WaitClosed());
  // No AUTH line appears: Start refused before any part of the login was sent, though the server
  // offers LOGIN.
  EXPECT_EQ(server.Lines(), (std::vector<std::string>{"EHLO localhost", "QUIT"}));
}

TEST(MailerTest, UnknownPromptCancelsTheLogin) {
  // The server accepts AUTH LOGIN but asks with "Login:", in Base64 as SMTP requires, a prompt
  // Next doesn't know.
  FakeSmtpServer server(
      "220 fake", FakeSmtpServer::Dialogue(
                      {"AUTH LOGIN"}, {{"AUTH LOGIN", "334 " + text::Base64Encode("Login:")}}));
  const mailer notifier("localhost", std::to_string(server.Port()), "u@example.test", "secret");
  auto sent = notifier.Send("admin@example.test", "s", "t");
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().Message(), "unexpected server challenge: login");
  ASSERT_TRUE(server.WaitClosed());
  // The "*" is how an SMTP client cancels a login in progress; neither the user name nor the
  // password was sent.
  EXPECT_EQ(server.Lines(),
            (std::vector<std::string>{"EHLO localhost", "AUTH LOGIN", "*", "QUIT"}));
}

TEST(MailerAuthTest, StartsOnlyUnderTlsOrOnThisHost) {
  // The same remote name appears with and without TLS, so the flag alone decides there.
  // "LOCALHOST" shows that the comparison minds case.
  const struct {
    std::string name;
    bool tls;
    bool allowed;
  } cases[] = {
      {"localhost", false, true},
      {"127.0.0.1", false, true},
      {"::1", false, true},
      {"smtp.example.test", true, true},
      {"smtp.example.test", false, false},
      {"127.0.0.2", false, false},
      {"LOCALHOST", false, false},
  };
  for (const auto& c : cases) {
    mailerAuth auth("u", "p");
    auto start = auth.Start({c.name, c.tls, {"LOGIN"}});
    // An assertion rather than an expectation, as the lines below depend on the outcome; the name
    // and flag in the message tell which row failed.
    ASSERT_EQ(start.has_value(), c.allowed) << c.name << " tls=" << c.tls;
    if (start) {
      EXPECT_EQ(start->mechanism, "LOGIN");
      EXPECT_EQ(start->initialResponse, "");
    }
  }
}

TEST(MailerAuthTest, AnswersThePrompts) {
  // An empty `error` marks a row that must succeed. The password holds a colon to show that only
  // the prompt loses one, not the answer.
  const struct {
    std::string_view challenge;
    bool more;
    std::optional<std::string> answer;
    std::string error;
  } cases[] = {
      {"Username:", true, "user@example.test", ""},
      {"USERNAME", true, "user@example.test", ""},
      {" username: ", true, "user@example.test", ""},
      {"username", true, "user@example.test", ""},
      {"Password:", true, "pa:ss", ""},
      {"\tpassword\r\n", true, "pa:ss", ""},
      {"Login:", true, std::nullopt, "unexpected server challenge: login"},
      {" User Name: ", true, std::nullopt, "unexpected server challenge: user name"},
      {"username::", true, std::nullopt, "unexpected server challenge: username:"},
      {"2.7.0 Authentication successful", false, std::nullopt, ""},
      {"Username:", false, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    mailerAuth auth("user@example.test", "pa:ss");
    auto next = auth.Next(c.challenge, c.more);
    if (!c.error.empty()) {
      ASSERT_FALSE(next.has_value()) << c.challenge;
      EXPECT_EQ(next.error().Message(), c.error);
      // A failed result holds no answer, so the checks below must be skipped.
      continue;
    }
    ASSERT_TRUE(next.has_value()) << c.challenge << ": " << next.error().Message();
    // For the rows with `more` false the expected answer is nullopt: even "Username:" gets no
    // reply once the server has finished.
    EXPECT_EQ(*next, c.answer) << c.challenge;
  }
}

TEST(ComposeMessageTest, WritesTheHeaderLinesAndTheText) {
  // The text has no line end of its own here, so exactly one CRLF follows it.
  EXPECT_EQ(ComposeMessage("a@example.test", "b@example.test", "Тема", "текст"),
            "To: a@example.test\r\nFrom: b@example.test\r\nSubject: Тема\r\n"
            "Content-Type: text/plain; charset=\"UTF-8\"\r\n\r\nтекст\r\n");
}

}  // namespace
}  // namespace mailer
