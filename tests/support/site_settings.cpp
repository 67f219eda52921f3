/*
 * Builds the peer's options and the app's settings from the same two login constants, so the app
 * logs in with what the peer accepts; the SMTP port is read from the peer already running.
 */
#include "tests/support/site_settings.hpp"

namespace testsupport {

namespace {
constexpr char kMailUser[] = "blog@example.com";
constexpr char kMailPassword[] = "mail-secret";
}  // namespace

SmtpPeerOptions SiteMailPeerOptions() {
  return SmtpPeerOptions().Login(kMailUser, kMailPassword).LoginWithoutTls();
}

Settings MailSettings(const SmtpPeer& peer) {
  return {{"SMTP_HOST", "127.0.0.1"},
          {"SMTP_PORT", std::to_string(peer.Port())},
          {"SMTP_USER", kMailUser},
          {"SMTP_PASSWORD", kMailPassword},
          {"ADMIN_EMAIL", "admin@example.com"}};
}

Settings AdminLogin() { return {{"ADMIN_USER", "admin"}, {"ADMIN_PASSWORD", "pw"}}; }

}  // namespace testsupport
