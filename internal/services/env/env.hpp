// The server's settings, read once at start-up from the configuration file named by -config.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/interfaces/env.hpp"
#include "lib/error/error.hpp"
#include "lib/flag/flag.hpp"

namespace env {

// The settings record: the values from the file, never changed once loaded.
// Read-only after Load, so any number of threads may call the getters at once.
class env final : public interfaces::IEnv {
 public:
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
  bool IsGAEnabled() const override { return gaEnabled; }

 private:
  friend error::Result<std::shared_ptr<env>> Load(const std::string& path);

  std::string appPort;
  std::string dbHost;
  std::string dbPort;
  std::string dbName;
  std::string dbUser;
  std::string dbPassword;
  std::string smtpHost;
  std::string smtpPort;
  std::string smtpUser;
  std::string smtpPassword;
  std::string staticVersion;
  bool gaEnabled = false;
  std::string adminEmail;
  std::string adminUser;
  std::string adminPassword;
  std::string siteURL;
};

// Parses the command line (args[0] is the program name as invoked) for the one option
// "config". Never exits: help and option errors come back as the result's outcome.
flag::ParseResult ParseCommandLine(const std::vector<std::string>& args);

// Reads the settings file at path. Errors: "open PATH: REASON" when it cannot be opened,
// "read PATH: REASON" when reading fails (a directory: "is a directory"), and
// "read PATH: line too long" for a line over 65,536 bytes counting its line feed.
// SITE_URL is optional (default "https://" and the build's site domain); a
// value that is not an absolute http or https origin fails as "PATH: SITE_URL ...".
error::Result<std::shared_ptr<env>> Load(const std::string& path);

// Parses args as ParseCommandLine does and loads the file named by -config. On help it writes
// the usage to standard error and exits with status 0; on an option error it writes the message
// and the usage and exits with status 2. File errors are returned.
error::Result<std::shared_ptr<interfaces::IEnv>> Init(std::vector<std::string> args);

}  // namespace env
