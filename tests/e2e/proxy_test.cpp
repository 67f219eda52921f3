// deploy/nginx.conf with a real nginx in front of the real server, over TLS and HTTP/2 with a
// certificate made here: a page, a compressed page and a 304 come through as the server sent
// them, and the access log names the client that nginx saw, not nginx.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/app_process.hpp"
#include "tests/support/blog_seed.hpp"
#include "tests/support/daemon.hpp"
#include "tests/support/database.hpp"
#include "tests/support/http_client.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kNginx[] = "/usr/sbin/nginx";
// Where curl connects from: an address of its own, so the log can tell it from nginx's.
constexpr char kClientAddress[] = "127.0.0.5";

// A file that cannot be opened reads as an empty string, and the 304 check below relies on that,
// since curl leaves no body file there. Binary mode keeps compressed bytes exact for the
// comparison.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Changes the first occurrence only. A pattern that is missing from the deploy file fails the
// test, so an edit there cannot quietly leave a production port or path in the test's copy. The
// ASSERT returns from this function alone; the caller goes on with the text unchanged.
void Replace(std::string& text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

// What curl got: the HTTP version, the status, the headers (names lowered) and the raw body.
struct Got {
  std::string version;
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Takes the name in lower case, because Curl stores names that way, and gives the first match. A
  // header that is absent reads as an empty string.
  std::string Header(const std::string& name) const {
    for (const auto& [n, v] : headers)
      if (n == name) return v;
    return {};
  }
};

// One request through nginx by curl, from kClientAddress, trusting the test's certificate.
Got Curl(const std::string& dir, int port, const std::string& path,
         const std::vector<std::string>& headers = {}) {
  // Headers and body go to files, so standard output carries nothing but the HTTP version from -w.
  // The --resolve option keeps the name localhost, which the certificate is made for, while
  // connecting to 127.0.0.1. Without --compressed curl neither asks for a coding nor undoes one,
  // so the body stays raw.
  std::string command = std::string("curl -s --http2 --interface ") + kClientAddress +
                        " --cacert " + dir + "/cert.pem -D " + dir + "/head -o " + dir +
                        "/body -w '%{http_version}' --resolve localhost:" + std::to_string(port) +
                        ":127.0.0.1";
  // Single quotes let the double quotes inside an ETag reach curl through the shell; a header
  // passed here must hold no single quote itself.
  for (const auto& h : headers) command += " -H '" + h + "'";
  command += " https://localhost:" + std::to_string(port) + path;
  // curl writes no file for an answer without a body.
  fs::remove(dir + "/body");
  // If curl fails before any answer, status stays 0 instead of being read from the previous call's
  // headers.
  fs::remove(dir + "/head");
  Got got;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[64];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) got.version += buffer;
    ::pclose(pipe);
  }
  // The dump holds a status line, then one header a line, each ending in CRLF. Reading by line
  // leaves the carriage return on, so it is cut first or it would end up in every value.
  std::ifstream head(dir + "/head");
  for (std::string line; std::getline(head, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("HTTP/")) {
      // For "HTTP/2 200 " the space is at 6, and stoi reads 200 and stops at the trailing space.
      // Should the dump hold several answers, the last status wins.
      got.status = std::stoi(line.substr(line.find(' ') + 1));
      continue;
    }
    const auto colon = line.find(':');
    // Drops the blank line that ends the headers.
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // In a line such as "etag: abc" the colon is at 4 and the value starts at 6, the first
    // character after it that is not a space.
    got.headers.emplace_back(name, line.substr(line.find_first_not_of(' ', colon + 1)));
  }
  got.body = ReadFile(dir + "/body");
  return got;
}

// nginx in the foreground with the deploy file in its http block; killed with its workers.
std::unique_ptr<testsupport::Daemon> Nginx(const std::string& dir, const std::string& site) {
  const std::string main = dir + "/nginx.conf";
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // nginx starts. "daemon off" keeps nginx in the process that Daemon launched instead of forking
  // away from it. The temp paths lie in the test's directory, so nginx needs no write access to
  // the system's own.
  std::ofstream(main) << "daemon off;\nworker_processes 1;\npid " << dir << "/nginx.pid;\n"
                      << "error_log " << dir << "/error.log;\nevents {}\nhttp {\n"
                      << "  access_log off;\n"
                      << "  client_body_temp_path " << dir << "/body_temp;\n"
                      << "  proxy_temp_path " << dir << "/proxy_temp;\n"
                      << "  fastcgi_temp_path " << dir << "/fastcgi_temp;\n"
                      << "  uwsgi_temp_path " << dir << "/uwsgi_temp;\n"
                      << "  scgi_temp_path " << dir << "/scgi_temp;\n"
                      << "  include " << site << ";\n}\n";
  return std::make_unique<testsupport::Daemon>(
      std::vector<std::string>{kNginx, "-c", main, "-p", dir}, dir + "/nginx.out");
}

TEST(ProxyTest, NginxInFrontPassesPagesCodingsAnd304sAndNamesTheClient) {
  if (!testsupport::DatabaseAvailable()) GTEST_SKIP() << "no test database";
  testsupport::TestDatabase db("proxy");
  db.Exec(testsupport::kOneLongArticle);
  const std::string dir = testsupport::MakeTempDir("blog-proxy");
  // The certificate signs itself, so the same file serves nginx as its certificate and curl as its
  // authority. The subjectAltName must match the host in curl's URL, and -nodes leaves the key
  // without a passphrase, which nginx would otherwise ask for.
  ASSERT_EQ(std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                         "-nodes -days 1 -subj /CN=localhost -addext subjectAltName=DNS:localhost "
                         "-keyout " +
                         dir + "/key.pem -out " + dir + "/cert.pem >" + dir + "/openssl.log 2>&1")
                            .c_str()),
            0);

  testsupport::Settings settings = testsupport::DatabaseSettings(db);
  // nginx reaches the server over loopback, so this is the peer whose word about the client's
  // address the server is to accept.
  settings["TRUSTED_PROXIES"] = "127.0.0.1";
  settings["ACCESS_LOG"] = dir + "/access.log";
  testsupport::RunningApp app(settings);

  const int tlsPort = testsupport::FreePort();
  std::string site = ReadFile(testsupport::SourcePath("deploy/nginx.conf"));
  // The server's port is known only once it runs, so the app is started before the deploy file is
  // adapted.
  Replace(site, "server 127.0.0.1:8080;", "server 127.0.0.1:" + std::to_string(app.Port()) + ";");
  Replace(site, "listen 80;", "listen 127.0.0.1:" + std::to_string(testsupport::FreePort()) + ";");
  // The IPv6 listeners go away entirely: the test connects over IPv4 only, and ports 80 and 443
  // usually need privileges.
  Replace(site, "listen [::]:80;", "");
  Replace(site, "listen 443 ssl http2;",
          "listen 127.0.0.1:" + std::to_string(tlsPort) + " ssl http2;");
  Replace(site, "listen [::]:443 ssl http2;", "");
  Replace(site, "/etc/ssl/certs/example.org.pem", dir + "/cert.pem");
  Replace(site, "/etc/ssl/private/example.org.key", dir + "/key.pem");
  std::ofstream(dir + "/site.conf") << site;
  auto nginx = Nginx(dir, dir + "/site.conf");
  ASSERT_TRUE(nginx->Started());
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // A started process may not be listening yet, so a connection is tried every 10 ms for up to 10
  // s.
  while (!testsupport::HttpClient(tlsPort).Connected() &&
         std::chrono::steady_clock::now() < deadline)
    ::usleep(10000);
  ASSERT_TRUE(testsupport::HttpClient(tlsPort).Connected()) << ReadFile(dir + "/error.log");

  // Reference answers straight from the server, one plain and one in Brotli, to hold nginx's
  // output against.
  auto direct = testsupport::Fetch(app.Port(), "GET", "/article/first");
  auto directBr =
      testsupport::Fetch(app.Port(), "GET", "/article/first", {{"Accept-Encoding", "br"}});
  ASSERT_TRUE(direct && directBr);

  const Got page = Curl(dir, tlsPort, "/article/first");
  EXPECT_EQ(page.version, "2");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, direct->body);
  // nginx weakens a strong ETag when it compresses an answer itself, so an equal tag also speaks
  // for an untouched answer.
  EXPECT_EQ(page.Header("etag"), direct->Header("ETag"));

  const Got compressed = Curl(dir, tlsPort, "/article/first", {"Accept-Encoding: br"});
  EXPECT_EQ(compressed.status, 200);
  EXPECT_EQ(compressed.Header("content-encoding"), "br");
  EXPECT_EQ(compressed.body, directBr->body);

  // Sends back the tag that came through nginx, as a browser would.
  const Got unchanged =
      Curl(dir, tlsPort, "/article/first", {"If-None-Match: " + page.Header("etag")});
  EXPECT_EQ(unchanged.status, 304);
  EXPECT_EQ(unchanged.body, "");

  // The server's own log: curl's address for what came through nginx, nginx's peer address nowhere.
  const auto logged = std::chrono::steady_clock::now() + 10s;
  std::string log;
  std::size_t throughNginx = 0;
  // The log line may land after the answer has arrived, so the file is read again until it shows
  // all three curl requests: the page, the compressed page and the 304. Each pass reads the whole
  // file, hence the count starts from 0 again.
  do {
    log = ReadFile(dir + "/access.log");
    throughNginx = 0;
    for (std::size_t at = 0;
         (at = log.find("\"client.address\":\"127.0.0.5\"", at)) != std::string::npos; ++at) {
      ++throughNginx;
    }
  } while (throughNginx < 3 && std::chrono::steady_clock::now() < logged);
  EXPECT_EQ(throughNginx, 3u) << log;
  // Reached only if no ASSERT has failed; otherwise the directory stays, with nginx's error log
  // and the access log in it.
  fs::remove_all(dir);
}

}  // namespace
