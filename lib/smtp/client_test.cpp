// SendMail against aiosmtpd (TLS, AUTH, delivery) and a scripted server (everything else).
#include "lib/smtp/client.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <filesystem>

#include "lib/text/base64.hpp"
#include "tests/support/smtp_peer.hpp"

namespace smtp {
namespace {

using testsupport::FakeSmtpServer;
using testsupport::SmtpPeer;

// LOGIN-style authenticator that answers challenges in order and records what it saw.
class ScriptedAuth final : public Auth {
 public:
  // `answers` are handed out front to back, one for each challenge that expects a reply. Passing a
  // failed `start` makes the authenticator refuse before any AUTH line goes out.
  explicit ScriptedAuth(std::deque<std::string> answers,
                        error::Result<AuthStart> start = AuthStart{"LOGIN", ""})
      : answers_(std::move(answers)), start_(std::move(start)) {}

  // Records the call even when `start_` holds an error, so a test can tell "asked and refused"
  // from "not asked at all".
  error::Result<AuthStart> Start(const ServerInfo& server) override {
    server_ = server;
    started_ = true;
    return start_;
  }
  // The challenge is stored before `more` is looked at, so `challenges_` also holds the text the
  // server sends with its final reply. A script that runs out of answers returns nullopt, as a
  // finished exchange does.
  error::Result<std::optional<std::string>> Next(std::string_view challenge, bool more) override {
    challenges_.emplace_back(challenge);
    // The empty check must come before front(), which is undefined on an empty deque.
    if (!more || answers_.empty()) return std::nullopt;
    std::string answer = answers_.front();
    answers_.pop_front();
    return answer;
  }

  // Public so that tests can inspect them after SendMail returns.
  bool started_ = false;
  ServerInfo server_;
  std::vector<std::string> challenges_;

 private:
  std::deque<std::string> answers_;
  error::Result<AuthStart> start_;
};

// Both limits are well below the defaults of 10 and 30 seconds, so a stuck exchange fails the test
// sooner.
Options FastOptions(std::string caFile = "") {
  Options options;
  options.connectTimeout = std::chrono::seconds(5);
  options.replyTimeout = std::chrono::seconds(5);
  options.extraCaFile = std::move(caFile);
  return options;
}

// Adds no brackets, so an IPv6 host would have to be passed as "[::1]" for the port to stay
// separable.
std::string Address(std::string_view host, int port) {
  return std::string(host) + ":" + std::to_string(port);
}

// Mixes what EncodeData has to handle: CRLF and bare LF line ends, lines starting with one and
// with two full stops, and a last line with no line end. The subject adds bytes outside ASCII.
constexpr std::string_view kMessage =
    "To: admin@example.test\r\nFrom: blog@example.test\r\nSubject: Проверка\r\n\r\n"
    "first\nsecond\n.dot line\n..two dots\r\nlast";

// Shares one certificate among the tests of the suite, so the key pair is made once and not before
// each test. Tests must treat it as read-only; one that needs a different certificate makes its
// own and removes that directory itself.
class PeerTest : public ::testing::Test {
 protected:
  // "localhost" is the one name given here, which is why tests that expect the handshake to
  // succeed connect by that name and not by 127.0.0.1.
  static void SetUpTestSuite() {
    cert_ = new testsupport::TestCertificate(testsupport::MakeTestCertificate({"localhost"}, {}));
  }
  // The directory goes first because its path is read from the object that is deleted next.
  static void TearDownTestSuite() {
    std::filesystem::remove_all(cert_->directory);
    delete cert_;
  }
  static testsupport::TestCertificate* cert_;
};
testsupport::TestCertificate* PeerTest::cert_ = nullptr;

// The full path against a real server: STARTTLS, a two-step login inside TLS, then delivery. The
// certificate's own file is passed as the extra authority, since the system store doesn't know it.
TEST_F(PeerTest, DeliversOverStartTlsAfterLogin) {
  SmtpPeer peer(testsupport::SmtpPeerOptions().Tls(*cert_).Login("blog@example.test", "s3cret"));
  ScriptedAuth auth({"blog@example.test", "s3cret"});
  auto sent = SendMail(Address("localhost", peer.Port()), &auth, "blog@example.test",
                       {"admin@example.test"}, kMessage, FastOptions(cert_->certFile));
  ASSERT_TRUE(sent.has_value()) << sent.error().Message();

  auto mail = peer.WaitMail(0);
  ASSERT_TRUE(mail.has_value());
  EXPECT_EQ(mail->login, "blog@example.test");
  EXPECT_EQ(mail->from, "blog@example.test");
  EXPECT_EQ(mail->to, std::vector<std::string>{"admin@example.test"});
  // SMTPUTF8 is absent because this peer wasn't set up with SmtpUtf8(); the next test covers the
  // other case.
  EXPECT_EQ(mail->mailOptions, std::vector<std::string>{"BODY=8BITMIME"});
  // The doubling of full stops is undone by the receiver: "..two dots" travels as "...two dots"
  // and arrives with two again. The bare line feeds have become CRLF, and "last" has gained the
  // line end that it lacked.
  EXPECT_EQ(mail->content,
            "To: admin@example.test\r\nFrom: blog@example.test\r\nSubject: Проверка\r\n\r\n"
            "first\r\nsecond\r\n.dot line\r\n..two dots\r\nlast\r\n");
  // The authenticator learnt of TLS and of the mechanisms offered after it.
  EXPECT_TRUE(auth.server_.tls);
  EXPECT_EQ(auth.server_.name, "localhost");
  EXPECT_EQ(auth.server_.mechanisms, (std::vector<std::string>{"LOGIN", "PLAIN"}));
  // The first two entries are the prompts that used up the two answers. The third is the text of
  // the server's closing reply without its code, for which Next returns nullopt.
  EXPECT_EQ(auth.challenges_, (std::vector<std::string>{
                                  "Username:", "Password:", "2.7.0 Authentication successful"}));
}

// This peer has no certificate, so the whole exchange stays in plain text, and LoginWithoutTls()
// is what lets the login happen there. The MAIL options are compared in order, with BODY=8BITMIME
// ahead of SMTPUTF8.
TEST_F(PeerTest, AnnouncesSmtpUtf8WhenOffered) {
  SmtpPeer peer(testsupport::SmtpPeerOptions().Login("u", "p").LoginWithoutTls().SmtpUtf8());
  ScriptedAuth auth({"u", "p"});
  auto sent = SendMail(Address("127.0.0.1", peer.Port()), &auth, "u@example.test",
                       {"admin@example.test"}, "Subject: x\r\n\r\nbody", FastOptions());
  ASSERT_TRUE(sent.has_value()) << sent.error().Message();
  auto mail = peer.WaitMail(0);
  ASSERT_TRUE(mail.has_value());
  EXPECT_FALSE(auth.server_.tls);
  EXPECT_EQ(mail->mailOptions, (std::vector<std::string>{"BODY=8BITMIME", "SMTPUTF8"}));
}

// A failed verification has to stop the send during the handshake, before the authenticator is
// consulted and before any mail is accepted.
TEST_F(PeerTest, RefusesCertificatesItCannotVerify) {
  const auto otherName = testsupport::MakeTestCertificate({"other.test"}, {});
  struct Case {
    const char* what;
    const testsupport::TestCertificate* serverCert;
    std::string host;
    std::string trusted;
  };
  // The last two cases trust the right authority file, so what fails there is the match between
  // the host dialled and the names in the certificate. Case three uses the same certificate and
  // authority as the successful delivery test and differs in the host alone.
  const Case cases[] = {
      {"untrusted authority", cert_, "localhost", ""},
      {"certificate for another name", &otherName, "localhost", otherName.certFile},
      {"address not in the certificate", cert_, "127.0.0.1", cert_->certFile},
  };
  for (const auto& c : cases) {
    SmtpPeer peer(testsupport::SmtpPeerOptions().Tls(*c.serverCert).Login("u", "p"));
    ScriptedAuth auth({"u", "p"});
    auto sent = SendMail(Address(c.host, peer.Port()), &auth, "u@example.test",
                         {"admin@example.test"}, "Subject: x\r\n\r\nbody", FastOptions(c.trusted));
    ASSERT_FALSE(sent.has_value()) << c.what;
    EXPECT_NE(sent.error().Message().find("certificate verification failed"), std::string::npos)
        << c.what << ": " << sent.error().Message();
    // Start would be the first step towards sending credentials, so it must not run for a server
    // whose identity wasn't established.
    EXPECT_FALSE(auth.started_) << c.what;
    EXPECT_EQ(peer.MailCount(), 0u) << c.what;
  }
  std::filesystem::remove_all(otherName.directory);
}

// The trusted authorities are loaded once and shared by later mails; a
// changed file of authorities is loaded again before the next handshake.
TEST_F(PeerTest, TrustFollowsTheAuthorityFileWhenItChanges) {
  // Issued for the same name as `cert_`, so the two differ in who vouches for them and a failure
  // can't come from the host name.
  const auto second = testsupport::MakeTestCertificate({"localhost"}, {});
  const std::filesystem::path trusted = std::filesystem::path(second.directory) / "trusted.pem";
  auto trust = [&](const testsupport::TestCertificate& cert) {
    // Replaced as a whole, the way packages and tools update a store.
    const std::filesystem::path next = trusted.string() + ".new";
    std::filesystem::copy_file(cert.certFile, next,
                               std::filesystem::copy_options::overwrite_existing);
    // The copy sits in the same directory, so the rename swaps the file in one step and a reader
    // sees either the old or the new content, not a half-written one.
    std::filesystem::rename(next, trusted);
  };
  // Builds a new peer and authenticator for each mail, because a ScriptedAuth uses up its answers.
  // The path of the authority file stays the same throughout; its content is what changes.
  auto send = [&](const testsupport::TestCertificate& serverCert) {
    SmtpPeer peer(testsupport::SmtpPeerOptions().Tls(serverCert).Login("u", "p"));
    ScriptedAuth auth({"u", "p"});
    return SendMail(Address("localhost", peer.Port()), &auth, "u@example.test",
                    {"admin@example.test"}, "Subject: x\r\n\r\nbody", FastOptions(trusted));
  };
  trust(*cert_);
  // The second pass finds the file unchanged, so it covers a send that can reuse the authorities
  // already loaded.
  for (int i = 0; i < 2; ++i) {
    auto sent = send(*cert_);
    EXPECT_TRUE(sent.has_value()) << i << ": " << sent.error().Message();
  }
  trust(second);
  auto now = send(second);
  EXPECT_TRUE(now.has_value()) << now.error().Message();
  // `cert_` was accepted twice above and must fail now. Authorities that were merely added to the
  // earlier ones would let it through.
  auto before = send(*cert_);
  ASSERT_FALSE(before.has_value());
  EXPECT_NE(before.error().Message().find("certificate verification failed"), std::string::npos)
      << before.error().Message();
  std::filesystem::remove_all(second.directory);
}

// A refused EHLO leads to HELO on the same connection. With no extensions announced, MAIL FROM
// carries no options, and the authenticator is skipped without an error although one was passed.
TEST(FakeServerTest, FallsBackToHeloAndSkipsAuth) {
  FakeSmtpServer server("220 fake", FakeSmtpServer::Dialogue({}, {{"EHLO", "502 5.5.1 no EHLO"}}));
  ScriptedAuth auth({});
  auto sent = SendMail(Address("localhost", server.Port()), &auth, "a@example.test",
                       {"b@example.test"}, "Subject: x\r\n\r\n.hi\nthere", FastOptions());
  ASSERT_TRUE(sent.has_value()) << sent.error().Message();
  ASSERT_TRUE(server.WaitClosed());
  EXPECT_EQ(server.Lines(), (std::vector<std::string>{"EHLO localhost", "HELO localhost",
                                                      "MAIL FROM:<a@example.test>",
                                                      "RCPT TO:<b@example.test>", "DATA", "QUIT"}));
  // ".hi" opens a line and so gets a second full stop; the closing "\r\n.\r\n" comes from
  // EncodeData, since "there" has no line end of its own.
  EXPECT_EQ(server.Data(), "Subject: x\r\n\r\n..hi\r\nthere\r\n.\r\n");
  EXPECT_FALSE(auth.started_);
}

// RCPT accepts 251 as well as the usual reply. The immediate 235 ends authentication without a
// challenge, so an empty script is enough, and the bare "221" shows that a reply may consist of
// its code alone.
TEST(FakeServerTest, SendsEveryRecipientAndTheMailOptions) {
  FakeSmtpServer server(
      "220 fake", FakeSmtpServer::Dialogue(
                      {"8BITMIME", "AUTH LOGIN", "SMTPUTF8"},
                      {{"RCPT TO:<c@", "251 forwarded"}, {"AUTH", "235 ok"}, {"QUIT", "221"}}));
  ScriptedAuth auth({});
  auto sent = SendMail(Address("localhost", server.Port()), &auth, "a@example.test",
                       {"b@example.test", "c@example.test"}, "x", FastOptions());
  ASSERT_TRUE(sent.has_value()) << sent.error().Message();
  ASSERT_TRUE(server.WaitClosed());
  EXPECT_EQ(server.Lines(),
            (std::vector<std::string>{
                "EHLO localhost", "AUTH LOGIN", "MAIL FROM:<a@example.test> BODY=8BITMIME SMTPUTF8",
                "RCPT TO:<b@example.test>", "RCPT TO:<c@example.test>", "DATA", "QUIT"}));
}

// Each case replaces the server's reply at one stage and expects that reply as the error, with the
// connection closed afterwards.
TEST(FakeServerTest, UnexpectedRepliesEndTheExchange) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> overrides;
    std::string error;
  };
  // The first case must refuse HELO too, because a refused EHLO alone only triggers the fallback.
  // A reply of several lines is reported with its code once and the texts joined by a line feed.
  // "260 odd" shows that a 2xx code isn't enough: RCPT takes 251 but not 260. The "." key stands
  // for the reply to the end of the data.
  const Case cases[] = {
      {{{"EHLO", "502 no"}, {"HELO", "554 go away"}}, "554 go away"},
      {{{"MAIL FROM:", "550-5.1.0 sender\r\n550 5.1.0 rejected"}},
       "550 5.1.0 sender\n5.1.0 rejected"},
      {{{"RCPT TO:", "550 no such user"}}, "550 no such user"},
      {{{"RCPT TO:", "260 odd"}}, "260 odd"},
      {{{"DATA", "451 try later"}}, "451 try later"},
      {{{".", "552 too big"}}, "552 too big"},
      {{{"QUIT", "250 what"}}, "250 what"},  // the mail went through, yet the send reports it
      {{{"MAIL FROM:", "55"}}, "smtp: short response: 55"},
  };
  for (const auto& c : cases) {
    FakeSmtpServer server("220 fake", FakeSmtpServer::Dialogue({}, c.overrides));
    auto sent = SendMail(Address("localhost", server.Port()), nullptr, "a@example.test",
                         {"b@example.test"}, "x", FastOptions());
    ASSERT_FALSE(sent.has_value()) << c.error;
    EXPECT_EQ(sent.error().Message(), c.error);
    EXPECT_TRUE(server.WaitClosed()) << c.error;
  }
}

// The counterpart of the HELO fallback: once EHLO succeeds, a missing AUTH extension is an error
// and the mail isn't sent unauthenticated.
TEST(FakeServerTest, FailsWithoutAuthWhenGreetedWithEhlo) {
  FakeSmtpServer server("220 fake", FakeSmtpServer::Dialogue({"8BITMIME"}));
  ScriptedAuth auth({});
  auto sent = SendMail(Address("localhost", server.Port()), &auth, "a@example.test",
                       {"b@example.test"}, "x", FastOptions());
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().Message(), "smtp: server doesn't support AUTH");
  ASSERT_TRUE(server.WaitClosed());
  // No QUIT is expected here; the connection is simply closed after EHLO.
  EXPECT_EQ(server.Lines(), std::vector<std::string>{"EHLO localhost"});
}

TEST(FakeServerTest, FailedAuthenticationCancelsAndQuits) {
  // Answers cross the wire in Base64, so the encoded forms serve both as keys for the scripted
  // replies and as expected lines.
  const std::string user = text::Base64Encode("u");
  const std::string password = text::Base64Encode("p");
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> overrides;
    std::string error;
    std::vector<std::string> lines;
  };
  // Both failures end with "*", which cancels the exchange, followed by QUIT. In the second case
  // the challenge can't be decoded, so no answer is sent and neither "u" nor "p" reaches the wire.
  const Case cases[] = {
      {"refused credentials",
       {{"AUTH LOGIN", "334 VXNlcm5hbWU6"},
        {user, "334 UGFzc3dvcmQ6"},
        {password, "535 5.7.8 bad credentials"}},
       "535 5.7.8 bad credentials",
       {"EHLO localhost", "AUTH LOGIN", user, password, "*", "QUIT"}},
      {"challenge that is not Base64",
       {{"AUTH LOGIN", "334 not base64!"}},
       "smtp: illegal base64 data in the server's challenge",
       {"EHLO localhost", "AUTH LOGIN", "*", "QUIT"}},
  };
  for (const auto& c : cases) {
    FakeSmtpServer server("220 fake", FakeSmtpServer::Dialogue({"AUTH LOGIN"}, c.overrides));
    ScriptedAuth auth({"u", "p"});
    auto sent = SendMail(Address("localhost", server.Port()), &auth, "a@example.test",
                         {"b@example.test"}, "x", FastOptions());
    ASSERT_FALSE(sent.has_value()) << c.what;
    EXPECT_EQ(sent.error().Message(), c.error) << c.what;
    ASSERT_TRUE(server.WaitClosed());
    EXPECT_EQ(server.Lines(), c.lines) << c.what;
  }
}

// Start runs before the AUTH command is written, so its failure leaves no trace on the wire except
// the QUIT that ends the session.
TEST(FakeServerTest, RefusedStartQuitsWithoutAuthLine) {
  FakeSmtpServer server("220 fake", FakeSmtpServer::Dialogue({"AUTH LOGIN"}));
  ScriptedAuth auth({}, error::Fail("refused by the authenticator"));
  auto sent = SendMail(Address("localhost", server.Port()), &auth, "a@example.test",
                       {"b@example.test"}, "x", FastOptions());
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().Message(), "refused by the authenticator");
  ASSERT_TRUE(server.WaitClosed());
  EXPECT_EQ(server.Lines(), (std::vector<std::string>{"EHLO localhost", "QUIT"}));
}

TEST(FakeServerTest, RefusesRepliesInjectedBeforeTheHandshake) {
  // A man in the middle appends a reply after the 220 so that it would be
  // read later as if it came through TLS.
  FakeSmtpServer server("220 fake",
                        FakeSmtpServer::Dialogue({"STARTTLS", "AUTH LOGIN"},
                                                 {{"STARTTLS", "220 go ahead\r\n250 injected"}}));
  ScriptedAuth auth({"u", "p"});
  auto sent = SendMail(Address("localhost", server.Port()), &auth, "a@example.test",
                       {"b@example.test"}, "x", FastOptions());
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().Message(), "smtp: server sent data after its STARTTLS reply");
  ASSERT_TRUE(server.WaitClosed());
  // The session stops right at STARTTLS, with neither a second EHLO nor a QUIT.
  EXPECT_EQ(server.Lines(), (std::vector<std::string>{"EHLO localhost", "STARTTLS"}));
  EXPECT_FALSE(auth.started_);
}

// Covers both ends of the session: the wait for the greeting, before any command is sent, and the
// wait after the message itself.
TEST(FakeServerTest, SilentServerTimesOut) {
  struct Case {
    const char* what;
    std::string greeting;
    std::vector<std::pair<std::string, std::string>> overrides;
  };
  const Case cases[] = {
      {"no greeting", "", {}},
      {"no answer to DATA's end", "220 fake", {{".", ""}}},
  };
  for (const auto& c : cases) {
    FakeSmtpServer server(c.greeting, FakeSmtpServer::Dialogue({}, c.overrides));
    Options options = FastOptions();
    options.replyTimeout = std::chrono::milliseconds(300);
    const auto start = std::chrono::steady_clock::now();
    auto sent = SendMail(Address("localhost", server.Port()), nullptr, "a@example.test",
                         {"b@example.test"}, "x", options);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(sent.has_value()) << c.what;
    EXPECT_EQ(sent.error().Message(), "smtp: waiting for the server's reply timed out") << c.what;
    // The bound lies below the 5 seconds that FastOptions sets, so it can hold only if the 300 ms
    // reply limit is what ended the wait.
    EXPECT_LT(took, std::chrono::seconds(3)) << c.what;
    EXPECT_TRUE(server.WaitClosed()) << c.what;
  }
}

TEST(ClientTest, ConnectTimesOutWhenTheServerNeverAccepts) {
  // A listener whose accept queue is full drops further connection attempts
  // unanswered, as an unreachable host would.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays zero, so the kernel picks a free one at bind, and getsockname reads it back for
  // the address to dial.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::vector<int> fillers;
  // More connections than a backlog of zero can hold. They are non-blocking and their results are
  // ignored, since some are expected to stay pending.
  for (int i = 0; i < 4; ++i) {
    fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    (void)::connect(fillers.back(), reinterpret_cast<sockaddr*>(&address), length);
  }
  Options options = FastOptions();
  options.connectTimeout = std::chrono::milliseconds(300);
  const std::string target = Address("127.0.0.1", ntohs(address.sin_port));
  auto sent = SendMail(target, nullptr, "a@example.test", {"b@example.test"}, "x", options);
  // Closed before the assertions, because a failing ASSERT returns from the test at once and would
  // leave the descriptors open.
  for (const int fd : fillers) ::close(fd);
  ::close(listener);
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().Message(), "smtp: dial " + target + ": connection timed out");
}

// A line break inside an address would turn the rest of it into a command of its own, such as a
// second RCPT. Sender and recipient are both tried, one with CRLF and one with a bare line feed.
TEST(FakeServerTest, LineBreaksInAddressesFailBeforeConnecting) {
  FakeSmtpServer server("220 fake", FakeSmtpServer::Dialogue({}));
  const std::pair<std::string, std::string> cases[] = {
      {"a@example.test\r\nRCPT TO:<evil@example.test>", "b@example.test"},
      {"a@example.test", "b@example.test\nDATA"},
  };
  for (const auto& [from, to] : cases) {
    auto sent =
        SendMail(Address("localhost", server.Port()), nullptr, from, {to}, "x", FastOptions());
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().Message(), "smtp: A line must not contain CR or LF");
  }
  // The server was reachable all along, so an empty record means that the check came before any
  // command.
  EXPECT_TRUE(server.Lines().empty());
}

// In order: no port, an empty port, too many colons without brackets, and an unclosed bracket. The
// "smtp: address " prefix differs from the "smtp: dial " of Socket::Connect, so the failure comes
// from parsing and not from a connection attempt.
TEST(ClientTest, ReportsUnusableAddresses) {
  for (const std::string_view address : {"localhost", "localhost:", "a:b:25", "[::1"}) {
    auto sent = SendMail(address, nullptr, "a@example.test", {"b@example.test"}, "x");
    ASSERT_FALSE(sent.has_value()) << address;
    EXPECT_TRUE(sent.error().Message().starts_with("smtp: address ")) << sent.error().Message();
  }
}

}  // namespace
}  // namespace smtp
