// The server's settings, read once at start-up from the configuration file named by -config.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/interfaces/env.hpp"
#include "lib/error/error.hpp"
#include "lib/flag/flag.hpp"

namespace env {

inline constexpr std::size_t kDefaultPageCacheBytes = 64 * 1024 * 1024;
// Beside the static files' "../../web", relative to cmd/app like them.
inline constexpr std::string_view kDefaultMediaDir = "../../media";
// The folders of a checkout, relative to cmd/app.
inline constexpr std::string_view kDefaultTemplatesDir = "./../../internal/templates";
inline constexpr std::string_view kDefaultWebDir = "../../web";
inline constexpr std::string_view kDefaultHighlightDir = "../../internal/highlight/languages";

// The values of the settings file, one field per key; GA_ENABLED is the one flag.
// A plain record, so a test states the few settings it needs by name; every
// field has an initialiser so that designated initialisers may leave any out.
struct Settings {
  std::string appPort = {};
  std::string dbHost = {};
  std::string dbPort = {};
  std::string dbName = {};
  std::string dbUser = {};
  std::string dbPassword = {};
  std::string smtpHost = {};
  std::string smtpPort = {};
  std::string smtpUser = {};
  std::string smtpPassword = {};
  std::string staticVersion = {};
  bool gaEnabled = false;
  std::string adminEmail = {};
  std::string adminUser = {};
  std::string adminPassword = {};
  std::string siteURL = {};
  // The limits of the HTTP server: HTTP_READ_TIMEOUT and HTTP_IDLE_TIMEOUT in
  // seconds, HTTP_MAX_CONN_PER_IP connections; 0 switches each off.
  std::uint32_t httpReadTimeout = 30;
  std::uint32_t httpIdleTimeout = 120;
  std::uint32_t httpMaxConnPerIP = 256;
  // The bytes the page cache may hold.
  std::size_t pageCacheBytes = kDefaultPageCacheBytes;
  // Caches in front of the site that every administration change purges.
  std::vector<std::string> purgeURLs = {};
  // Where uploaded pictures are stored (MEDIA_DIR); created at start when missing.
  std::string mediaDir = std::string(kDefaultMediaDir);
  // Where the templates, the static files and our own highlighting
  // definitions are read from, relative to the working directory unless absolute.
  std::string templatesDir = std::string(kDefaultTemplatesDir);
  std::string webDir = std::string(kDefaultWebDir);
  std::string highlightDir = std::string(kDefaultHighlightDir);
  // ACCESS_LOG: empty (no log), "stdout" or a file path.
  std::string accessLog = {};
  // TRUSTED_PROXIES as written; Load checks that it parses.
  std::string trustedProxies = {};
};

// The settings service: answers the getters from the record it was built
// with, never changed afterwards, so any number of threads may call them at once.
class env final : public interfaces::IEnv {
 public:
  explicit env(Settings settings) : settings_(std::move(settings)) {}

  const std::string& GetAdminEmail() const override { return settings_.adminEmail; }
  const std::string& GetAdminPassword() const override { return settings_.adminPassword; }
  const std::string& GetAdminUser() const override { return settings_.adminUser; }
  const std::string& GetAppPort() const override { return settings_.appPort; }
  const std::string& GetDBHost() const override { return settings_.dbHost; }
  const std::string& GetDBName() const override { return settings_.dbName; }
  const std::string& GetDBPassword() const override { return settings_.dbPassword; }
  const std::string& GetDBPort() const override { return settings_.dbPort; }
  const std::string& GetDBUser() const override { return settings_.dbUser; }
  const std::string& GetSMTPHost() const override { return settings_.smtpHost; }
  const std::string& GetSMTPPassword() const override { return settings_.smtpPassword; }
  const std::string& GetSMTPPort() const override { return settings_.smtpPort; }
  const std::string& GetSMTPUser() const override { return settings_.smtpUser; }
  const std::string& GetSiteURL() const override { return settings_.siteURL; }
  const std::string& GetStaticVersion() const override { return settings_.staticVersion; }
  bool IsGAEnabled() const override { return settings_.gaEnabled; }
  std::chrono::seconds GetHTTPReadTimeout() const override {
    return std::chrono::seconds(settings_.httpReadTimeout);
  }
  std::chrono::seconds GetHTTPIdleTimeout() const override {
    return std::chrono::seconds(settings_.httpIdleTimeout);
  }
  std::size_t GetHTTPMaxConnPerIP() const override { return settings_.httpMaxConnPerIP; }
  std::size_t GetPageCacheBytes() const override { return settings_.pageCacheBytes; }
  const std::vector<std::string>& GetPurgeURLs() const override { return settings_.purgeURLs; }
  const std::string& GetMediaDir() const override { return settings_.mediaDir; }
  const std::string& GetTemplatesDir() const override { return settings_.templatesDir; }
  const std::string& GetWebDir() const override { return settings_.webDir; }
  const std::string& GetHighlightDir() const override { return settings_.highlightDir; }
  const std::string& GetAccessLog() const override { return settings_.accessLog; }
  const std::string& GetTrustedProxies() const override { return settings_.trustedProxies; }

 private:
  const Settings settings_;
};

// Defines the option "config" on `parser`: the server's one option, which cmd/migrate
// shares so that both read the same settings file.
void DefineConfigOption(flag::Parser& parser);

// The settings file named by -config in `options` (parsed with DefineConfigOption).
const std::string& ConfigPath(const flag::ParseResult& options);

// Parses the command line (args[0] is the program name as invoked) for the one option
// "config". Never exits: help and option errors come back as the result's outcome.
flag::ParseResult ParseCommandLine(const std::vector<std::string>& args);

// Reads the settings file at path. Errors: "open PATH: REASON" when it cannot be opened,
// "read PATH: REASON" when reading fails (a directory: "is a directory"), and
// "read PATH: line too long" for a line over 65,536 bytes counting its line feed.
// SITE_URL is optional (default "https://" and the build's site domain); a
// value that is not an absolute http or https origin fails as "PATH: SITE_URL ...".
// HTTP_READ_TIMEOUT, HTTP_IDLE_TIMEOUT and HTTP_MAX_CONN_PER_IP are optional
// whole numbers (empty: the default); anything else fails as "PATH: KEY: ...".
// PAGE_CACHE_BYTES (default 64 MiB) must be a decimal number of bytes, and
// PURGE_URLS (default none) comma-separated http://host[:port] addresses;
// other values fail as "PATH: PAGE_CACHE_BYTES ..." or "PATH: PURGE_URLS ...".
// TEMPLATES_DIR, WEB_DIR, HIGHLIGHT_DIR and MEDIA_DIR default to the checkout's
// folders (empty: the default; pictures in "../../media"); ACCESS_LOG is kept
// as written; TRUSTED_PROXIES must be addresses or CIDR blocks
// (http::TrustedProxies), else "PATH: TRUSTED_PROXIES ...".
error::Result<std::shared_ptr<env>> Load(const std::string& path);

// Parses args as ParseCommandLine does and loads the file named by -config. On help it writes
// the usage to standard error and exits with status 0; on an option error it writes the message
// and the usage and exits with status 2. File errors are returned.
error::Result<std::shared_ptr<interfaces::IEnv>> Init(std::vector<std::string> args);

}  // namespace env
