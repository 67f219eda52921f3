// A test fixture for the admin pages in headless Chromium: a fresh database with the
// test's rows, the app over it with the admin area on, a browser, and the waits, typing
// and screenshots those tests share.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/app_process.hpp"
#include "tests/support/database.hpp"
#include "tests/support/webdriver.hpp"

namespace testsupport {

// Each test gets its own database, app and browser; the test is skipped when
// chromedriver, Chromium or the test database is missing.
class AdminBrowserSite : public ::testing::Test {
 protected:
  // `databaseName` prefixes the database's name; `seed` is run in it before the app starts.
  AdminBrowserSite(std::string databaseName, std::string seed);

  void SetUp() override;

  // The site's address with the admin login in it, which the browser then keeps for the area.
  std::string LoginSite() const;
  // Types into the field with that id after clearing it. The editor may fill the
  // address from the title between the clearing and the first key, so a field that
  // does not read back as typed is typed again.
  void Fill(const std::string& id, const std::string& text);
  // A JavaScript string literal of `text` (JSON, which JavaScript reads).
  static std::string Quoted(const std::string& text);
  // Polls `script` (a function body returning true when done) for up to twenty seconds.
  bool WaitFor(const std::string& script);
  // Saves the page at 1280 and 390 px as NAME-desktop.png and NAME-phone.png in
  // BLOG_SCREENSHOT_DIR, when it is set; `onPhone` runs before the phone's picture and
  // again after it (a switch pressed twice).
  void Screenshots(const std::string& name, const std::string& onPhone = {});

  std::unique_ptr<TestDatabase> db_;
  std::unique_ptr<RunningApp> app_;
  std::unique_ptr<WebDriver> browser_;
  std::string site_;  // http://127.0.0.1:port

 private:
  std::string databaseName_;
  std::string seed_;
};

}  // namespace testsupport
