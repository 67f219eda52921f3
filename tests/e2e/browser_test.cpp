// The admin area's cross-site guard as a real browser meets it: headless Chromium
// posts a form with cached credentials from another origin and from the site itself.
// Skipped when no Chromium is installed (WITH_BROWSER=1 scripts/deps installs it).
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include "tests/support/app_process.hpp"
#include "tests/support/database.hpp"
#include "tests/support/http_client.hpp"

namespace {

std::string FindChromium() {
  if (const char* set = std::getenv("CHROMIUM")) return set;
  for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return "";
}

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// A page that posts a form to `action` as soon as it loads.
std::string AutoPostPage(const std::string& action) {
  return "<!doctype html><form method=\"post\" action=\"" + action +
         "\"><input name=\"tag\" value=\"x\"><input name=\"url\" value=\"x\"></form>"
         "<script>document.forms[0].submit()</script>";
}

// The DOM of the page the browser ends on after opening `url`.
std::string BrowseAndDump(const std::string& chromium, const std::string& url) {
  const std::string profile = testsupport::MakeTempDir("blog-chromium");
  std::string command = chromium +
                        " --headless --disable-gpu --disable-quic --no-first-run"
                        " --disable-background-networking --disable-component-update --disable-sync"
                        " --virtual-time-budget=5000 --user-data-dir=" +
                        profile;
  if (::geteuid() == 0) command += " --no-sandbox";
  command += " --dump-dom '" + url + "' 2>/dev/null";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    std::array<char, 4096> buffer;
    for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
      out.append(buffer.data(), n);
    ::pclose(pipe);
  }
  std::filesystem::remove_all(profile);
  return out;
}

TEST(BrowserTest, CrossSiteFormPostIsRefusedAndOwnFormPasses) {
  const std::string chromium = FindChromium();
  if (chromium.empty()) GTEST_SKIP() << "no Chromium";
  if (!testsupport::DatabaseAvailable()) GTEST_SKIP() << "no test database";
  testsupport::TestDatabase db("browser");

  // The site serves its own form page from web/.
  const std::string root = testsupport::MakeTempDir("blog-browser");
  testsupport::CopyRuntimeTree(root);
  WriteFile(root + "/web/own-form.html", AutoPostPage("/admin/tag/add"));
  testsupport::Settings settings = testsupport::DatabaseSettings(db);
  settings.insert({{"ADMIN_USER", "admin"}, {"ADMIN_PASSWORD", "pw"}});
  testsupport::RunningApp app(std::move(settings), root);
  const std::string site = "http://admin:pw@127.0.0.1:" + std::to_string(app.Port());

  // Another origin (127.0.0.2) serves a page that posts to the admin area with the credentials.
  const std::string other = testsupport::MakeTempDir("blog-other-site");
  WriteFile(other + "/evil.html", AutoPostPage(site + "/admin/tag/add"));
  const int otherPort = testsupport::FreePort();
  const std::string serve = "cd '" + other + "' && exec /usr/bin/python3 -m http.server " +
                            std::to_string(otherPort) +
                            " --bind 127.0.0.2 >/dev/null 2>&1 & echo $!";
  std::string pid;
  if (FILE* pipe = ::popen(serve.c_str(), "r")) {
    std::array<char, 32> buffer{};
    if (std::fgets(buffer.data(), buffer.size(), pipe)) pid = buffer.data();
    ::pclose(pipe);
  }
  bool up = false;
  for (int i = 0; i < 200 && !up; ++i) {
    up = testsupport::HttpClient(otherPort, "127.0.0.2").Connected();
    if (!up) ::usleep(25000);
  }
  ASSERT_TRUE(up) << "the other site did not start";

  const std::string refused =
      BrowseAndDump(chromium, "http://127.0.0.2:" + std::to_string(otherPort) + "/evil.html");
  const std::string passed = BrowseAndDump(chromium, site + "/own-form.html");
  if (!pid.empty()) std::system(("kill " + pid).c_str());

  EXPECT_NE(refused.find("Forbidden: cross-site request"), std::string::npos) << refused;
  // The same form on the site's own page gets past the guard: the tag is
  // saved and the browser lands on the tag list, which links its page.
  EXPECT_EQ(passed.find("Forbidden"), std::string::npos) << passed;
  EXPECT_EQ(passed.find("Unauthorized"), std::string::npos) << passed;
  EXPECT_NE(passed.find("href=\"/tag/x\""), std::string::npos) << passed;

  std::filesystem::remove_all(root);
  std::filesystem::remove_all(other);
}

}  // namespace
