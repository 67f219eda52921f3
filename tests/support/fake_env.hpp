// Settings for unit tests: every IEnv value is a public field the test fills in.
#pragma once

#include <string>

#include "internal/interfaces/env.hpp"

namespace testsupport {

// Each string getter returns a reference to its field, so a change made by the test shows through
// references handed out earlier, and none of them may outlive this object. The virtual functions
// rule out aggregate initialization: create the object first, then assign the fields.
struct FakeEnv final : interfaces::IEnv {
  const std::string& GetAdminEmail() const override { return adminEmail; }
  const std::string& GetAdminPassword() const override { return adminPassword; }
  const std::string& GetAdminUser() const override { return adminUser; }
  const std::string& GetAppPort() const override { return appPort; }
  const std::string& GetDBHost() const override { return dbHost; }
  const std::string& GetDBName() const override { return dbName; }
  const std::string& GetDBPassword() const override { return dbPassword; }
  const std::string& GetDBPort() const override { return dbPort; }
  const std::string& GetDBUser() const override { return dbUser; }
  const std::string& GetSMTPHost() const override { return smtpHost; }
  const std::string& GetSMTPPassword() const override { return smtpPassword; }
  const std::string& GetSMTPPort() const override { return smtpPort; }
  const std::string& GetSMTPUser() const override { return smtpUser; }
  const std::string& GetSiteURL() const override { return siteURL; }
  const std::string& GetStaticVersion() const override { return staticVersion; }
  // Returned by value, unlike the strings, so a caller that stored the answer does not see a later
  // change.
  bool IsGAEnabled() const override { return gaEnabled; }

  std::string adminEmail, adminPassword, adminUser, appPort;
  std::string dbHost, dbName, dbPassword, dbPort, dbUser;
  std::string smtpHost, smtpPassword, smtpPort, smtpUser;
  // The one string that does not start empty; a test that needs it empty must clear it.
  std::string siteURL = "https://blog.example";
  std::string staticVersion;
  bool gaEnabled = false;
};

}  // namespace testsupport
