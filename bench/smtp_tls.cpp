// CPU of this process per mail sent over STARTTLS to a local aiosmtpd (the
// client side only: connection, handshake with certificate checks, LOGIN,
// one message). Usage: smtp_tls [MAILS]

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "bench/cpu_seconds.hpp"
#include "lib/smtp/client.hpp"
#include "tests/support/smtp_peer.hpp"

namespace {

using bench::CpuSeconds;

// Answers by position alone: the first challenge gets the user name and each later one the
// password, whatever the server's text says. Start sets the count back to 0, so a new exchange
// begins with the user name again.
class Login final : public smtp::Auth {
 public:
  error::Result<smtp::AuthStart> Start(const smtp::ServerInfo&) override {
    step_ = 0;
    return smtp::AuthStart{"LOGIN", ""};
  }
  error::Result<std::optional<std::string>> Next(std::string_view, bool more) override {
    if (!more) return std::nullopt;
    return std::string(step_++ == 0 ? "bench" : "secret");
  }

 private:
  int step_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  // Text that is no number becomes 0 and ends the run with status 2, as a count below 1 does. That
  // also keeps the average at the end from dividing by zero.
  const int mails = argc > 1 ? std::atoi(argv[1]) : 20;
  if (mails < 1) return 2;
  const auto cert = testsupport::MakeTestCertificate({"localhost"}, {});
  int failures = 0;
  double total = 0;
  {
    testsupport::SmtpPeer peer(testsupport::SmtpPeerOptions().Tls(cert).Login("bench", "secret"));
    smtp::Options options;
    options.extraCaFile = cert.certFile;
    const std::string address = "localhost:" + std::to_string(peer.Port());
    for (int i = 0; i < mails; ++i) {
      Login auth;
      const double start = CpuSeconds();
      auto sent = smtp::SendMail(address, &auth, "bench@example.test", {"admin@example.test"},
                                 "Subject: bench\r\n\r\nbody", options);
      // A failed mail's time counts too, since the average divides by all mails.
      total += CpuSeconds() - start;
      if (!sent) {
        ++failures;
        std::fprintf(stderr, "%s\n", sent.error().Message().c_str());
      }
    }
  }
  // The block above has ended, so the peer that was given these certificate files is already
  // destroyed.
  std::filesystem::remove_all(cert.directory);
  std::printf("mails %d  failed %d  client cpu per STARTTLS mail %.2f ms\n", mails, failures,
              total / mails * 1e3);
  return failures == 0 ? 0 : 1;
}
