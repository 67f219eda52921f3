// chromedriver as a child process, spoken to over HTTP with JSON bodies.
#include "tests/support/webdriver.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "tests/support/http_client.hpp"

namespace testsupport {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// The key under which WebDriver answers carry an element reference.
constexpr char kElementKey[] = "element-6066-11e4-a52e-4f735466cecf";

// A variable set to an empty string counts as unset and gives the fallback.
std::string EnvOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

std::string Chromedriver() { return EnvOr("CHROMEDRIVER", "/usr/bin/chromedriver"); }
std::string Chromium() { return EnvOr("CHROMIUM", "/usr/bin/chromium"); }

// A port that was free a moment ago on the loopback interface.
int FreeLoopbackPort() {
  // Binding to port 0 lets the kernel choose, and getsockname tells which port it was. The socket
  // is closed again so that chromedriver can bind the port itself. The result is 0 when binding
  // fails.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// Gives a JSON string literal with its quotes, escaping what needs it, so that selectors, scripts
// and typed text can be pasted into the hand-built bodies below.
std::string Quote(const std::string& text) { return json::serialize(json::value(text)); }

// Each character adds 6 bits, and a byte is taken out whenever 8 or more are waiting. "TWFu": T is
// 19 and W is 22, so 12 bits hold 1238; shifted right by 4 that is 77, "M", and 4 bits stay for
// the next byte. The end is "Man". Decoding stops at "="; another character outside the alphabet,
// even a line break, gives nothing.
std::optional<std::string> DecodeBase64(std::string_view text) {
  auto digit = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    const int d = digit(c);
    if (d < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<unsigned>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace

bool WebDriver::Installed() {
  return ::access(Chromedriver().c_str(), X_OK) == 0 && ::access(Chromium().c_str(), X_OK) == 0;
}

// Starts chromedriver, waits for its port and opens a browser session. A null result always comes
// with the reason in `why`.
std::unique_ptr<WebDriver> WebDriver::Start(std::string& why, int width, int height) {
  if (!Installed()) {
    why = "no chromedriver or Chromium (WITH_BROWSER=1 scripts/deps installs them)";
    return nullptr;
  }
  const int port = FreeLoopbackPort();
  const std::string binary = Chromedriver();
  // The strings are built before the fork, so the child only redirects its output and calls exec.
  // Allocating memory in a child forked from a threaded process could deadlock.
  const std::string portArg = "--port=" + std::to_string(port);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execl(binary.c_str(), binary.c_str(), portArg.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // From here the object owns the process, so each early return below also ends chromedriver
  // through the destructor. `session_` is still empty then, and no session is deleted.
  std::unique_ptr<WebDriver> driver(new WebDriver(pid, port));
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // A new connection is tried each round, since a refused one cannot be used again; success means
  // that chromedriver listens.
  while (!HttpClient(port).Connected()) {
    if (std::chrono::steady_clock::now() > deadline) {
      why = "chromedriver did not listen";
      return nullptr;
    }
    std::this_thread::sleep_for(20ms);
  }

  json::array args{"--headless=new",
                   "--disable-gpu",
                   "--disable-dev-shm-usage",
                   "--no-first-run",
                   "--disable-background-networking",
                   "--disable-component-update",
                   "--disable-sync",
                   "--hide-scrollbars",
                   "--lang=ru-RU",
                   "--window-size=" + std::to_string(width) + "," + std::to_string(height)};
  // Chromium refuses to run as root with its sandbox on, as is usual in a container.
  if (::geteuid() == 0) args.emplace_back("--no-sandbox");
  json::object options{{"binary", Chromium()}, {"args", std::move(args)}};
  // The console is kept for BrowserLog (a refused script or style shows there).
  json::object capabilities{
      {"alwaysMatch", json::object{{"browserName", "chrome"},
                                   {"goog:chromeOptions", options},
                                   {"goog:loggingPrefs", json::object{{"browser", "ALL"}}}}}};
  const std::string body = json::serialize(json::object{{"capabilities", capabilities}});
  // Starting the browser happens inside this command, hence a longer limit than the 30 seconds
  // Session allows.
  auto created = driver->Command("POST", "/session", body, 60s);
  if (!created) {
    why = "no browser session: " + driver->error_;
    return nullptr;
  }
  // Command has already unwrapped the "value" member, so the session id is looked up at the top
  // level of this object.
  const auto value = json::parse(*created);
  const auto* id = value.is_object() ? value.as_object().if_contains("sessionId") : nullptr;
  if (!id || !id->is_string()) {
    why = "no session id in " + *created;
    return nullptr;
  }
  driver->session_ = std::string(id->as_string());
  return driver;
}

// Ends in order: the session is deleted while chromedriver can still answer, so that it closes the
// browser, and then the process gets SIGTERM. If it still runs after 5 seconds it is killed, and a
// blocking wait reaps it.
WebDriver::~WebDriver() {
  if (!session_.empty()) Command("DELETE", "/session/" + session_, "", 10s);
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // With WNOHANG, waitpid returns 0 while the child runs; its pid or -1 ends the loop.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
}

// Sends one command on a connection of its own and returns the answer's "value" member as JSON
// text, so a string still has its quotes and a missing result is the text "null". On failure
// nothing is returned and `error_` says why.
std::optional<std::string> WebDriver::Command(std::string_view method, const std::string& path,
                                              const std::string& body, Duration timeout) {
  HttpClient client(port_);
  if (!client.Connected()) {
    error_ = "chromedriver is gone";
    return std::nullopt;
  }
  // Only POST carries a body; for GET and DELETE the `body` argument is ignored.
  const bool hasBody = method == "POST";
  auto response = client.RoundTrip(
      BuildRequest(method, path, {{"Content-Type", "application/json; charset=utf-8"}},
                   hasBody ? std::optional<std::string_view>(body) : std::nullopt),
      false, timeout);
  if (!response) {
    error_ = std::string(method) + " " + path + ": no answer";
    return std::nullopt;
  }
  boost::system::error_code failure;
  // This overload reports bad JSON through `failure` instead of throwing, so an unexpected answer
  // becomes an ordinary error with its text in `error_`.
  auto parsed = json::parse(response->body, failure);
  if (failure || !parsed.is_object() || !parsed.as_object().contains("value")) {
    error_ = std::string(method) + " " + path + ": " + response->body;
    return std::nullopt;
  }
  const auto& value = parsed.as_object().at("value");
  // An error answer has a "value" too, holding the details, so the status must be checked before
  // it is taken as a result.
  if (response->status != 200) {
    error_ = std::string(method) + " " + path + ": " + json::serialize(value);
    return std::nullopt;
  }
  return json::serialize(value);
}

std::optional<std::string> WebDriver::Session(std::string_view method, const std::string& path,
                                              const std::string& body) {
  return Command(method, "/session/" + session_ + path, body, 30s);
}

bool WebDriver::Navigate(const std::string& url) {
  return Session("POST", "/url", "{\"url\":" + Quote(url) + "}").has_value();
}

// Parsing removes the JSON quotes and escapes. An empty string means the command failed.
std::string WebDriver::CurrentURL() {
  auto url = Session("GET", "/url");
  return url ? std::string(json::parse(*url).as_string()) : "";
}

std::string WebDriver::PageSource() {
  auto source = Session("GET", "/source");
  return source ? std::string(json::parse(*source).as_string()) : "";
}

bool WebDriver::SetWindowSize(int width, int height) {
  const std::string rect =
      "{\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) + "}";
  return Session("POST", "/window/rect", rect).has_value();
}

bool WebDriver::SaveScreenshot(const std::string& path, bool fullPage) {
  if (fullPage) {
    // Window height is page height plus what the window's frame takes: a page of 3000 in a window
    // of 900 outside and 800 inside needs 3100. Math.ceil keeps the result whole for stoi. The
    // window stays at the new size afterwards.
    const std::string height = Execute(
        "return Math.ceil(document.documentElement.scrollHeight"
        " + window.outerHeight - window.innerHeight);");
    const std::string width = Execute("return window.outerWidth;");
    if (height.empty() || width.empty()) return false;
    if (!SetWindowSize(std::stoi(width), std::stoi(height))) return false;
  }
  auto shot = Session("GET", "/screenshot");
  if (!shot) return false;
  auto png = DecodeBase64(json::parse(*shot).as_string());
  if (!png) {
    error_ = "screenshot is not Base64";
    return false;
  }
  std::ofstream(path, std::ios::binary) << *png;
  return true;
}

// Asks again every 50 ms until the element exists, and at least once even with a zero time-out.
// The result is the WebDriver reference that Click, Type and the other element calls expect.
std::optional<std::string> WebDriver::Find(const std::string& css, Duration timeout) {
  const std::string body = "{\"using\":\"css selector\",\"value\":" + Quote(css) + "}";
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (auto found = Session("POST", "/element", body)) {
      const auto value = json::parse(*found);
      if (const auto* id = value.as_object().if_contains(kElementKey)) {
        return std::string(id->as_string());
      }
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // The last refusal from Command is kept at the end of the message, so a wrong selector can
      // be told from a lost session.
      error_ = "no element " + css + ": " + error_;
      return std::nullopt;
    }
    std::this_thread::sleep_for(50ms);
  }
}

bool WebDriver::Click(const std::string& element) {
  return Session("POST", "/element/" + element + "/click").has_value();
}

bool WebDriver::Type(const std::string& element, const std::string& text) {
  return Session("POST", "/element/" + element + "/value", "{\"text\":" + Quote(text) + "}")
      .has_value();
}

bool WebDriver::Clear(const std::string& element) {
  return Session("POST", "/element/" + element + "/clear").has_value();
}

bool WebDriver::IsSelected(const std::string& element) {
  auto selected = Session("GET", "/element/" + element + "/selected");
  // The answer is JSON text, so the boolean is compared as the word "true"; a failed command also
  // gives false.
  return selected && *selected == "true";
}

// Returns JSON text, unlike Text: a string property abc comes back as "abc" with the quotes, a
// boolean as true. Empty means failure, while an empty string property is a pair of quotes.
std::string WebDriver::Property(const std::string& element, const std::string& name) {
  return Session("GET", "/element/" + element + "/property/" + name).value_or("");
}

std::string WebDriver::Text(const std::string& element) {
  auto text = Session("GET", "/element/" + element + "/text");
  return text ? std::string(json::parse(*text).as_string()) : "";
}

// The frame is named by an element reference, an object with the fixed WebDriver key. Later
// commands act inside that frame until SwitchToParentFrame is called.
bool WebDriver::SwitchToFrame(const std::string& element) {
  const std::string body =
      "{\"id\":{" + Quote(std::string(kElementKey)) + ":" + Quote(element) + "}}";
  return Session("POST", "/frame", body).has_value();
}

bool WebDriver::SwitchToParentFrame() { return Session("POST", "/frame/parent").has_value(); }

// The script runs as a function body, so it needs `return` to give a value. That value comes back
// as JSON text: 1280 as 1280, a string with its quotes.
std::string WebDriver::Execute(const std::string& script) {
  return Session("POST", "/execute/sync", "{\"script\":" + Quote(script) + ",\"args\":[]}")
      .value_or("");
}

// An empty list can mean a quiet console as well as a failed command; entries without a text
// message are skipped.
std::vector<std::string> WebDriver::BrowserLog() {
  std::vector<std::string> messages;
  auto log = Session("POST", "/se/log", "{\"type\":\"browser\"}");
  if (!log) return messages;
  const auto entries = json::parse(*log);
  if (!entries.is_array()) return messages;
  for (const auto& entry : entries.as_array()) {
    const auto* message = entry.is_object() ? entry.as_object().if_contains("message") : nullptr;
    if (message && message->is_string()) messages.emplace_back(message->as_string());
  }
  return messages;
}

// A failed read gives an empty URL, which does not end with a non-empty `suffix`, so polling goes
// on until the deadline. The URL is read once more for the message.
bool WebDriver::WaitURL(std::string_view suffix, Duration timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!CurrentURL().ends_with(suffix)) {
    if (std::chrono::steady_clock::now() > deadline) {
      error_ = "still at " + CurrentURL();
      return false;
    }
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

}  // namespace testsupport
