// SMTP servers for tests: the real aiosmtpd peer (smtp_peer.py) and a scripted fake.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

// A self-signed certificate and its key in a fresh directory, made with the
// openssl command. `dnsNames` and `ipAddresses` become the subject alternative names.
struct TestCertificate {
  std::string directory;
  std::string certFile;  // also the trust anchor the client is given
  std::string keyFile;
};
TestCertificate MakeTestCertificate(const std::vector<std::string>& dnsNames,
                                    const std::vector<std::string>& ipAddresses);

// A message as the peer stored it.
struct ReceivedMail {
  std::string from;
  std::vector<std::string> to;
  std::vector<std::string> mailOptions;  // parameters of MAIL FROM, e.g. "BODY=8BITMIME"
  std::string login;                     // the authenticated user, empty when none
  std::string content;                   // the data after DATA, transparency removed
};

// What the peer offers; set with the chained setters: SmtpPeerOptions().Tls(cert).Login("u", "p").
struct SmtpPeerOptions {
  // Offer STARTTLS with this certificate (empty: no TLS).
  std::string certFile;
  std::string keyFile;
  // Offer AUTH LOGIN and PLAIN for this user (empty: no AUTH).
  std::string user;
  std::string password;
  // Offer AUTH before STARTTLS as well.
  bool authWithoutTls = false;
  bool smtputf8 = false;

  SmtpPeerOptions& Tls(const TestCertificate& cert) {
    certFile = cert.certFile;
    keyFile = cert.keyFile;
    return *this;
  }
  SmtpPeerOptions& Login(std::string u, std::string p) {
    user = std::move(u);
    password = std::move(p);
    return *this;
  }
  SmtpPeerOptions& LoginWithoutTls() {
    authWithoutTls = true;
    return *this;
  }
  SmtpPeerOptions& SmtpUtf8() {
    smtputf8 = true;
    return *this;
  }
};

// aiosmtpd started on a free loopback port for the lifetime of the object.
// Start-up failures are reported as test failures (ADD_FAILURE); Port() is then 0.
class SmtpPeer {
 public:
  explicit SmtpPeer(SmtpPeerOptions options = {});
  ~SmtpPeer();
  SmtpPeer(const SmtpPeer&) = delete;
  SmtpPeer& operator=(const SmtpPeer&) = delete;

  int Port() const { return port_; }
  // Polls until message `index` (from 0) is stored; nothing on time-out.
  std::optional<ReceivedMail> WaitMail(
      std::size_t index, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // The number of messages stored so far.
  std::size_t MailCount() const;

 private:
  std::string directory_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A one-connection SMTP server driven by a reply function, for what a real
// server will not do on demand. Every line the client sends (CRLF removed) is
// recorded and answered with Respond(line); an empty answer sends nothing.
// After a reply beginning with "354" the data up to the line "." is collected
// raw and Respond(".") gives the answer to it.
class FakeSmtpServer {
 public:
  using Responder = std::function<std::string(std::string_view line)>;

  // `greeting` is sent on connect (empty: the server stays silent). Listens on
  // `address` (an IPv4 loopback address) and a free port.
  FakeSmtpServer(std::string greeting, Responder respond, const std::string& address = "127.0.0.1");
  ~FakeSmtpServer();
  FakeSmtpServer(const FakeSmtpServer&) = delete;
  FakeSmtpServer& operator=(const FakeSmtpServer&) = delete;

  int Port() const { return port_; }
  // Waits until the client has closed the connection; false on time-out.
  bool WaitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::vector<std::string> Lines() const;
  // The raw bytes between the reply 354 and the final ".\r\n" (inclusive).
  std::string Data() const;

  // The usual answers: EHLO with `ehloExtensions` ("AUTH LOGIN" etc.), and
  // success for HELO, MAIL, RCPT, DATA, "." and QUIT (221). `overrides` are
  // (line prefix, reply) pairs tried first, in order; a reply lacking CRLF gets one.
  static Responder Dialogue(std::vector<std::string> ehloExtensions,
                            std::vector<std::pair<std::string, std::string>> overrides = {});

 private:
  void Serve(std::string greeting);

  Responder respond_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::condition_variable closedChanged_;
  bool closed_ = false;
  std::vector<std::string> lines_;
  std::string data_;
  std::thread thread_;
};

}  // namespace testsupport
