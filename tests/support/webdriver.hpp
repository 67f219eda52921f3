// Drives a headless Chromium through chromedriver and the W3C WebDriver protocol,
// for end-to-end tests that click and type as a person would.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// One chromedriver process and one browser session in it. Every call waits
// with a deadline and reports failure instead of hanging; the text of the last
// failure is in LastError(). Not thread-safe.
class WebDriver {
 public:
  using Duration = std::chrono::milliseconds;

  // Starts chromedriver (CHROMEDRIVER, else /usr/bin/chromedriver) with a
  // headless Chromium (CHROMIUM, else /usr/bin/chromium) of the given window
  // size. Nothing when either is missing or the session does not start;
  // `why` then says what went wrong (for GTEST_SKIP or a failure message).
  static std::unique_ptr<WebDriver> Start(std::string& why, int width = 1280, int height = 900);
  // Whether both programs are installed, so a test can skip before any set-up.
  static bool Installed();

  ~WebDriver();
  WebDriver(const WebDriver&) = delete;
  WebDriver& operator=(const WebDriver&) = delete;

  // Opens `url` and waits until the page has loaded.
  bool Navigate(const std::string& url);
  std::string CurrentURL();
  std::string PageSource();
  bool SetWindowSize(int width, int height);
  // A PNG of the viewport, or of the whole page when `fullPage` (the page's
  // height is measured and the window stretched to it first).
  bool SaveScreenshot(const std::string& path, bool fullPage = false);

  // The element id of the first element matching the CSS selector; polls
  // until `timeout` so that a page still loading after a click is found.
  std::optional<std::string> Find(const std::string& css,
                                  Duration timeout = std::chrono::seconds(10));
  bool Click(const std::string& element);
  // Types `text` into the element (after what it already holds).
  bool Type(const std::string& element, const std::string& text);
  bool Clear(const std::string& element);
  bool IsSelected(const std::string& element);
  // The element's DOM property (value, checked, ...) as JSON text, e.g. "\"abc\"" or "true".
  std::string Property(const std::string& element, const std::string& name);
  std::string Text(const std::string& element);
  // Makes the frame element the page that the next commands look at, and back.
  bool SwitchToFrame(const std::string& element);
  bool SwitchToParentFrame();
  // Runs `script` as a function body in the page; its return value as JSON text.
  std::string Execute(const std::string& script);
  // The browser console's messages since the last call (a script or style the
  // page's Content-Security-Policy refused is reported there), oldest first.
  std::vector<std::string> BrowserLog();

  // Polls until the page's URL ends with `suffix`.
  bool WaitURL(std::string_view suffix, Duration timeout = std::chrono::seconds(10));

  const std::string& LastError() const noexcept { return error_; }

 private:
  WebDriver(pid_t pid, int port) : pid_(pid), port_(port) {}
  // One command of the session: the "value" of the answer as JSON text, or nothing.
  std::optional<std::string> Command(std::string_view method, const std::string& path,
                                     const std::string& body, Duration timeout);
  std::optional<std::string> Session(std::string_view method, const std::string& path,
                                     const std::string& body = "{}");

  pid_t pid_;
  int port_;
  std::string session_;
  std::string error_;
};

}  // namespace testsupport
