// Read-only settings of the server, loaded once from the configuration file.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace interfaces {

class IEnv {
 public:
  virtual ~IEnv() = default;
  virtual const std::string& GetAdminEmail() const = 0;
  virtual const std::string& GetAdminPassword() const = 0;
  virtual const std::string& GetAdminUser() const = 0;
  virtual const std::string& GetAppPort() const = 0;
  virtual const std::string& GetDBHost() const = 0;
  virtual const std::string& GetDBName() const = 0;
  virtual const std::string& GetDBPassword() const = 0;
  virtual const std::string& GetDBPort() const = 0;
  virtual const std::string& GetDBUser() const = 0;
  virtual const std::string& GetSMTPHost() const = 0;
  virtual const std::string& GetSMTPPassword() const = 0;
  virtual const std::string& GetSMTPPort() const = 0;
  virtual const std::string& GetSMTPUser() const = 0;
  // The public origin of the site ("https://example.org", no trailing slash)
  // that absolute links in feeds, the sitemap and page metadata start with.
  virtual const std::string& GetSiteURL() const = 0;
  virtual const std::string& GetStaticVersion() const = 0;
  virtual bool IsGAEnabled() const = 0;
  // How long a request head, or the next piece of a body, may take to arrive
  // (HTTP_READ_TIMEOUT); 0: no limit.
  virtual std::chrono::seconds GetHTTPReadTimeout() const = 0;
  // How long a connection may wait for its next request (HTTP_IDLE_TIMEOUT); 0: no limit.
  virtual std::chrono::seconds GetHTTPIdleTimeout() const = 0;
  // Connections one client address may hold at once (HTTP_MAX_CONN_PER_IP); 0: no cap.
  virtual std::size_t GetHTTPMaxConnPerIP() const = 0;
  // The bytes the page cache may hold (PAGE_CACHE_BYTES).
  virtual std::size_t GetPageCacheBytes() const = 0;
  // The shared caches in front of the site, "http://host:port" each
  // (PURGE_URLS); empty when there are none.
  virtual const std::vector<std::string>& GetPurgeURLs() const = 0;
  // The folder of the uploaded pictures' files (MEDIA_DIR), as configured.
  virtual const std::string& GetMediaDir() const = 0;
  // The page templates' folder (TEMPLATES_DIR) and the static files' folder
  // (WEB_DIR), relative to the working directory unless absolute.
  virtual const std::string& GetTemplatesDir() const = 0;
  virtual const std::string& GetWebDir() const = 0;
  // The folder of the highlighting definitions of our own (HIGHLIGHT_DIR).
  virtual const std::string& GetHighlightDir() const = 0;
  // Where the access log goes (ACCESS_LOG): empty for nowhere, "stdout", or a file path.
  virtual const std::string& GetAccessLog() const = 0;
  // The proxies whose X-Forwarded-For names the client (TRUSTED_PROXIES):
  // comma-separated addresses and CIDR blocks, already checked; empty: none.
  virtual const std::string& GetTrustedProxies() const = 0;
};

}  // namespace interfaces
