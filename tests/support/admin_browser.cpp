/*
 * Brings up the database, the app over it and a browser for each test, then drives the pages
 * through that browser. SetUp must succeed before the helpers are used, since they go through
 * browser_ and app_ without checking them. Fill and WaitFor judge the page by running JavaScript
 * in it and comparing the result, which comes back as text, with "true".
 */
#include "tests/support/admin_browser.hpp"

#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

#include "tests/support/site_settings.hpp"

namespace testsupport {

AdminBrowserSite::AdminBrowserSite(std::string databaseName, std::string seed)
    : databaseName_(std::move(databaseName)), seed_(std::move(seed)) {}

void AdminBrowserSite::SetUp() {
  // Both skips return from SetUp before anything is created.
  if (!WebDriver::Installed()) GTEST_SKIP() << "no chromedriver or Chromium";
  if (!DatabaseAvailable()) GTEST_SKIP() << "no test database";
  db_ = std::make_unique<TestDatabase>(databaseName_);
  if (!seed_.empty()) db_->Exec(seed_);
  Settings settings = DatabaseSettings(*db_);
  settings.merge(AdminLogin());
  app_ = std::make_unique<RunningApp>(std::move(settings));
  site_ = "http://127.0.0.1:" + std::to_string(app_->Port());
  std::string why;
  browser_ = WebDriver::Start(why);
  ASSERT_TRUE(browser_) << why;
}

std::string AdminBrowserSite::LoginSite() const {
  return "http://admin:pw@127.0.0.1:" + std::to_string(app_->Port());
}

void AdminBrowserSite::Fill(const std::string& id, const std::string& text) {
  auto field = browser_->Find("#" + id);
  ASSERT_TRUE(field) << browser_->LastError();
  // Three rounds of clearing, typing and reading back; the first that reads back right ends the
  // loop.
  for (int attempt = 0; attempt < 3; ++attempt) {
    ASSERT_TRUE(browser_->Clear(*field)) << browser_->LastError();
    ASSERT_TRUE(browser_->Type(*field, text)) << browser_->LastError();
    if (browser_->Execute("return document.getElementById(" + Quoted(id) +
                          ").value === " + Quoted(text) + ";") == "true") {
      return;
    }
  }
  ADD_FAILURE() << "#" << id << " does not keep what was typed";
}

std::string AdminBrowserSite::Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // The backslash goes out first and the character itself follows below. A newline becomes the
    // two characters \n and skips that push, as a raw line break would end the literal.
    if (c == '"' || c == '\\') out.push_back('\\');
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out.push_back(c);
  }
  return out + "\"";
}

bool AdminBrowserSite::WaitFor(const std::string& script) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (browser_->Execute(script) != "true") {
    // Checked after the script has run, so even a slow first run is judged by its result before
    // time counts.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

void AdminBrowserSite::Screenshots(const std::string& name, const std::string& onPhone) {
  const char* dir = std::getenv("BLOG_SCREENSHOT_DIR");
  if (dir == nullptr || *dir == '\0') return;
  browser_->SetWindowSize(1280, 900);
  EXPECT_TRUE(browser_->SaveScreenshot(std::string(dir) + "/" + name + "-desktop.png", true));
  browser_->SetWindowSize(390, 844);
  if (!onPhone.empty()) browser_->Execute(onPhone);
  EXPECT_TRUE(browser_->SaveScreenshot(std::string(dir) + "/" + name + "-phone.png", true));
  // Undoes the switch, so the test goes on with the page as it was.
  if (!onPhone.empty()) browser_->Execute(onPhone);
  browser_->SetWindowSize(1280, 900);
}

}  // namespace testsupport
