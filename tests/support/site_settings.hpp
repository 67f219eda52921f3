// The configuration end-to-end tests give the app besides its database (DatabaseSettings):
// the mail peer it reports to, and the login of the admin area.
#pragma once

#include <string>

#include "tests/support/database.hpp"
#include "tests/support/smtp_peer.hpp"

namespace testsupport {

// "admin:pw" in Base64: the Authorization value for AdminLogin().
inline constexpr char kAdminAuth[] = "Basic YWRtaW46cHc=";

// A mail peer that takes the login MailSettings gives the app, without TLS.
SmtpPeerOptions SiteMailPeerOptions();

// The SMTP settings for `peer` (started with SiteMailPeerOptions()) and
// ADMIN_EMAIL "admin@example.com", the failure mails' recipient.
Settings MailSettings(const SmtpPeer& peer);

// ADMIN_USER "admin" and ADMIN_PASSWORD "pw": the admin area is on.
Settings AdminLogin();

}  // namespace testsupport
