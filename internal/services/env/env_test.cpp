// The settings file and the command line, case by case.
#include "internal/services/env/env.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// POSIX leaves the declaration of environ to the program. RunProgram passes it to posix_spawn, so
// a child runs with the environment of the test process.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// The usage tests compare this text byte for byte, including the tab after the line feed, so a
// changed option description or default must be repeated here.
constexpr char kUsage[] =
    "  -config string\n"
    "    \tpath to .env config (default \"../../config/.env\")\n";

// The program name appears as it was called: "./app" gives "Usage of ./app:" and a full path is
// kept in full.
std::string Usage(const std::string& program) { return "Usage of " + program + ":\n" + kUsage; }

// A fresh directory per test, removed afterwards.
class EnvFileTest : public testing::Test {
 protected:
  // The process id and the test name keep concurrent runs and neighbouring tests apart. Removing
  // the directory first clears what an aborted run with the same id may have left.
  void SetUp() override {
    dir_ = fs::path(testing::TempDir()) /
           ("env_test_" + std::to_string(::getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // UnreadableFile takes every permission from .env, so they are put back before the removal. The
  // error_code overloads keep a test that wrote no .env from failing here with an exception.
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(dir_ / ".env", fs::perms::owner_all, ignored);
    fs::remove_all(dir_, ignored);
  }

  // Writing truncates, so a loop can call this once per case and reuse the same path. Binary mode
  // keeps CR and LF as given, and the temporary stream closes at the end of its statement, so the
  // file is complete before its path is returned. A name with a folder in it, such as
  // "config/.env", needs that folder to exist already.
  std::string Write(const std::string& contents, const std::string& name = ".env") {
    fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << contents;
    return path.string();
  }

  fs::path dir_;
};

// The settings that are set, one "KEY=value" line each in the order of the file's keys,
// and "GA_ENABLED=true" when the flag is on.
std::string Dump(const interfaces::IEnv& e) {
  // Taking these addresses relies on the getters returning references. The pointers are used only
  // inside this function, while the caller keeps the settings alive.
  const std::pair<const char*, const std::string*> texts[] = {
      {"APP_PORT", &e.GetAppPort()},
      {"DB_HOST", &e.GetDBHost()},
      {"DB_PORT", &e.GetDBPort()},
      {"DB_NAME", &e.GetDBName()},
      {"DB_USER", &e.GetDBUser()},
      {"DB_PASSWORD", &e.GetDBPassword()},
      {"SMTP_HOST", &e.GetSMTPHost()},
      {"SMTP_PORT", &e.GetSMTPPort()},
      {"SMTP_USER", &e.GetSMTPUser()},
      {"SMTP_PASSWORD", &e.GetSMTPPassword()},
      {"STATIC_VERSION", &e.GetStaticVersion()},
      {"ADMIN_EMAIL", &e.GetAdminEmail()},
      {"ADMIN_USER", &e.GetAdminUser()},
      {"ADMIN_PASSWORD", &e.GetAdminPassword()},
  };
  std::string out;
  for (const auto& [key, value] : texts) {
    // A key set to nothing and a key that was never named give the same output, so a case
    // expecting "" covers both.
    if (!value->empty()) out += std::string(key) + "=" + *value + "\n";
  }
  if (e.IsGAEnabled()) out += "GA_ENABLED=true\n";
  return out;
}

TEST_F(EnvFileTest, EveryKeyReachesItsGetter) {
  // Every text key has its own value, so two getters that were swapped could not both pass.
  // GA_ENABLED takes the twelfth place, which is why 12 is missing from the numbers.
  const std::string path = Write(
      "APP_PORT=1\nDB_HOST=2\nDB_PORT=3\nDB_NAME=4\nDB_USER=5\nDB_PASSWORD=6\nSMTP_HOST=7\n"
      "SMTP_PORT=8\nSMTP_USER=9\nSMTP_PASSWORD=10\nSTATIC_VERSION=11\nGA_ENABLED=true\n"
      "ADMIN_EMAIL=13\nADMIN_USER=14\nADMIN_PASSWORD=15\n");
  auto loaded = env::Load(path);
  ASSERT_TRUE(loaded) << loaded.error().Message();
  // The first star takes the pointer out of the result and the second reaches the settings. Both
  // need the assertion above, because a failed load holds an error instead.
  const interfaces::IEnv& e = **loaded;
  EXPECT_EQ(e.GetAppPort(), "1");
  EXPECT_EQ(e.GetDBHost(), "2");
  EXPECT_EQ(e.GetDBPort(), "3");
  EXPECT_EQ(e.GetDBName(), "4");
  EXPECT_EQ(e.GetDBUser(), "5");
  EXPECT_EQ(e.GetDBPassword(), "6");
  EXPECT_EQ(e.GetSMTPHost(), "7");
  EXPECT_EQ(e.GetSMTPPort(), "8");
  EXPECT_EQ(e.GetSMTPUser(), "9");
  EXPECT_EQ(e.GetSMTPPassword(), "10");
  EXPECT_EQ(e.GetStaticVersion(), "11");
  EXPECT_TRUE(e.IsGAEnabled());
  EXPECT_EQ(e.GetAdminEmail(), "13");
  EXPECT_EQ(e.GetAdminUser(), "14");
  EXPECT_EQ(e.GetAdminPassword(), "15");
}

struct FileCase {
  const char* name;
  std::string contents;
  // Follows the key order of Dump rather than that of the file: the quotes case writes DB_PASSWORD
  // first but expects DB_USER first.
  std::string settings;  // Dump of the result
};

// Some literals are split after a hex escape because the escape takes every hex digit that
// follows: in "\xBF" next to "APP_PORT" the A would otherwise become part of the byte. Keep the
// split when adding cases whose text goes on with 0-9 or A-F.
TEST_F(EnvFileTest, LineRules) {
  // A value runs from the first "=" to the second, so a file with bare CRs is one line:
  // "APP_PORT=1\rDB_HOST=2\r" gives "1\rDB_HOST". Only the ends of the line are trimmed, so
  // "APP_PORT = 8080" names the key "APP_PORT " with a blank, which is unknown and ignored. A
  // byte-order mark joins the first key in the same way, losing that line but not the next.
  const std::vector<FileCase> cases = {
      {"empty file", "", ""},
      {"comments and blanks", "# settings\n\n   \n\t# APP_PORT=1\n#APP_PORT=2", ""},
      {"blanks around =", "APP_PORT = 8080\n", ""},
      {"leading blank of value kept", "DB_NAME= blog\n", "DB_NAME= blog\n"},
      {"trailing blanks trimmed", "DB_NAME=blog \t \n", "DB_NAME=blog\n"},
      {"indented line", "   DB_NAME=blog\n", "DB_NAME=blog\n"},
      {"second = ends value", "STATIC_VERSION=1=2\n", "STATIC_VERSION=1\n"},
      {"quotes kept", "DB_PASSWORD=\"se cret\"\nDB_USER='root'\n",
       "DB_USER='root'\nDB_PASSWORD=\"se cret\"\n"},
      {"# inside a value", "APP_PORT=8080 # web\n", "APP_PORT=8080 # web\n"},
      {"lower-case key", "app_port=8080\n", ""},
      {"key without =", "APP_PORT\n", ""},
      {"line beginning with =", "=APP_PORT=8080\n", ""},
      {"unknown key", "PORT=1\nAPP_PORT=2\n", "APP_PORT=2\n"},
      {"last wins", "APP_PORT=1\nAPP_PORT=2\n", "APP_PORT=2\n"},
      {"empty value empties", "APP_PORT=1\nAPP_PORT=\n", ""},
      {"last line without line feed", "APP_PORT=1\nDB_HOST=db", "APP_PORT=1\nDB_HOST=db\n"},
      {"UTF-8 value", "ADMIN_USER=админ\n", "ADMIN_USER=админ\n"},
      {"CR inside a line kept", "DB_NAME=a\rb\n", "DB_NAME=a\rb\n"},
      {"CRLF", "APP_PORT=8080\r\nDB_HOST=localhost\r\n\r\n# c\r\nDB_NAME=blog\r\n",
       "APP_PORT=8080\nDB_HOST=localhost\nDB_NAME=blog\n"},
      {"CR only line ends are one line", "APP_PORT=1\rDB_HOST=2\r", "APP_PORT=1\rDB_HOST\n"},
      {"byte-order mark",
       "\xEF\xBB\xBF"
       "APP_PORT=8080\nDB_HOST=h\n",
       "DB_HOST=h\n"},
      {"U+FEFF at the end is not space", "APP_PORT=1\xEF\xBB\xBF\n", "APP_PORT=1\xEF\xBB\xBF\n"},
      {"ASCII space characters", "\v\f APP_PORT=1\t\v\f\r \n", "APP_PORT=1\n"},
      {"Unicode space characters",
       "\xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A"
       "APP_PORT=1"
       "\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80\n",
       "APP_PORT=1\n"},
      {"zero-width space is not space", "APP_PORT=1\xE2\x80\x8B\n", "APP_PORT=1\xE2\x80\x8B\n"},
      {"ill-formed bytes are not space",
       "APP_PORT=1\xA0\nDB_HOST=h\xC2\n\xA0"
       "DB_NAME=n\n",
       "APP_PORT=1\xA0\nDB_HOST=h\xC2\n"},
      {"indented # is a comment", "  \xC2\xA0# DB_HOST=h\n", ""},
      {"GA true", "GA_ENABLED=true\n", "GA_ENABLED=true\n"},
      {"GA true with trailing blanks", "GA_ENABLED=true \t\n", "GA_ENABLED=true\n"},
      {"GA True", "GA_ENABLED=True\n", ""},
      {"GA TRUE", "GA_ENABLED=TRUE\n", ""},
      {"GA 1", "GA_ENABLED=1\n", ""},
      {"GA yes", "GA_ENABLED=yes\n", ""},
      {"GA leading blank", "GA_ENABLED= true\n", ""},
      {"GA true=x", "GA_ENABLED=true=x\n", "GA_ENABLED=true\n"},
      {"GA true then false", "GA_ENABLED=true\nGA_ENABLED=false\n", ""},
      {"GA true then empty", "GA_ENABLED=true\nGA_ENABLED=\n", ""},
      {"GA false then true", "GA_ENABLED=false\nGA_ENABLED=true\n", "GA_ENABLED=true\n"},
  };
  for (const auto& c : cases) {
    // All cases share one loop, so the trace is what names the failing one.
    SCOPED_TRACE(c.name);
    auto loaded = env::Load(Write(c.contents));
    // A failed ASSERT leaves the whole test function, so the cases after it do not run, while a
    // failed EXPECT lets the loop go on.
    ASSERT_TRUE(loaded) << loaded.error().Message();
    EXPECT_EQ(Dump(**loaded), c.settings);
  }
}

TEST_F(EnvFileTest, SiteURLIsTheOriginThatLinksStartWith) {
  // BLOG_SITE_DOMAIN is a macro that must be a string. It supplies the host when SITE_URL is
  // absent, empty or only a slash.
  const std::string fallback = std::string("https://") + BLOG_SITE_DOMAIN;
  // The accepted values come back normalised: the host in lower case, trailing slashes dropped,
  // the port and the IPv6 brackets kept. With two assignments the later one counts.
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {"", fallback},
      {"SITE_URL=\n", fallback},
      {"SITE_URL=/\n", fallback},
      {"SITE_URL=https://Blog.Example.ORG/\n", "https://blog.example.org"},
      {"SITE_URL=http://127.0.0.1:8080//\n", "http://127.0.0.1:8080"},
      {"SITE_URL=https://[::1]:8443\n", "https://[::1]:8443"},
      {"SITE_URL=https://a.example\nSITE_URL=https://b.example\n", "https://b.example"},
  };
  for (const auto& [contents, origin] : accepted) {
    SCOPED_TRACE(contents);
    auto loaded = env::Load(Write(contents));
    ASSERT_TRUE(loaded) << loaded.error().Message();
    EXPECT_EQ((*loaded)->GetSiteURL(), origin);
  }
  // Whatever follows the origin would end up inside every absolute link.
  for (const char* value :
       {"example.org", "ftp://example.org", "https://", "https://:80", "https://example.org/blog",
        "https://example.org?a=1", "https://user@example.org", "https://exa mple.org",
        "https://пермалунь.рф"}) {
    SCOPED_TRACE(value);
    const std::string path = Write(std::string("SITE_URL=") + value + "\n");
    auto loaded = env::Load(path);
    ASSERT_FALSE(loaded);
    // rfind with position 0 can match only at the start, so this checks a prefix. The message must
    // name the file and the key, while the wording after them stays free.
    EXPECT_EQ(loaded.error().Message().rfind(path + ": SITE_URL: ", 0), 0u)
        << loaded.error().Message();
  }
}

TEST_F(EnvFileTest, HttpLimitsAreWholeNumbersWithDefaults) {
  struct Case {
    std::string contents;
    // When read is -1 the other two numbers are not compared, so refused cases leave them at 0.
    long read, idle, perAddress;  // -1: refused
  };
  // The upper bound lies between the last accepted and the first refused number: nine digits,
  // 999999999, pass and 1000000000 does not. Zero is a valid setting and is not replaced by the
  // default. " 8" is refused because the blank after "=" belongs to the value.
  const std::vector<Case> cases = {
      {"", 30, 120, 256},
      {"HTTP_READ_TIMEOUT=\nHTTP_IDLE_TIMEOUT=\nHTTP_MAX_CONN_PER_IP=\n", 30, 120, 256},
      {"HTTP_READ_TIMEOUT=5\nHTTP_IDLE_TIMEOUT=60\nHTTP_MAX_CONN_PER_IP=8\n", 5, 60, 8},
      {"HTTP_READ_TIMEOUT=0\nHTTP_IDLE_TIMEOUT=0\nHTTP_MAX_CONN_PER_IP=0\n", 0, 0, 0},
      {"HTTP_READ_TIMEOUT=1\nHTTP_READ_TIMEOUT=2\n", 2, 120, 256},
      {"HTTP_IDLE_TIMEOUT=999999999\n", 30, 999999999, 256},
      {"HTTP_READ_TIMEOUT=-1\n", -1, 0, 0},
      {"HTTP_READ_TIMEOUT=1.5\n", -1, 0, 0},
      {"HTTP_IDLE_TIMEOUT=2m\n", -1, 0, 0},
      {"HTTP_IDLE_TIMEOUT=1000000000\n", -1, 0, 0},
      {"HTTP_MAX_CONN_PER_IP= 8\n", -1, 0, 0},
      {"HTTP_MAX_CONN_PER_IP=+8\n", -1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contents);
    const std::string path = Write(c.contents);
    auto loaded = env::Load(path);
    if (c.read < 0) {
      ASSERT_FALSE(loaded);
      // The prefix stops at "HTTP_" because the refused cases name different keys.
      EXPECT_EQ(loaded.error().Message().rfind(path + ": HTTP_", 0), 0u)
          << loaded.error().Message();
      continue;
    }
    ASSERT_TRUE(loaded) << loaded.error().Message();
    EXPECT_EQ((*loaded)->GetHTTPReadTimeout().count(), c.read);
    EXPECT_EQ((*loaded)->GetHTTPIdleTimeout().count(), c.idle);
    EXPECT_EQ(static_cast<long>((*loaded)->GetHTTPMaxConnPerIP()), c.perAddress);
  }
}

TEST_F(EnvFileTest, PageCacheBudgetAndPurgeURLs) {
  struct Case {
    std::string contents;
    std::size_t bytes;
    std::vector<std::string> purges;
  };
  const std::vector<Case> accepted = {
      {"", 64 * 1024 * 1024, {}},
      {"PAGE_CACHE_BYTES=\nPURGE_URLS=\n", 64 * 1024 * 1024, {}},
      {"PAGE_CACHE_BYTES=1048576\n", 1048576, {}},
      {"PAGE_CACHE_BYTES=0\n", 0, {}},
      {"PURGE_URLS=http://127.0.0.1:6081\n", 64 * 1024 * 1024, {"http://127.0.0.1:6081"}},
      {"PURGE_URLS=http://a:1, http://b:2/ ,\n", 64 * 1024 * 1024, {"http://a:1", "http://b:2/"}},
  };
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.contents);
    auto loaded = env::Load(Write(c.contents));
    ASSERT_TRUE(loaded) << loaded.error().Message();
    EXPECT_EQ((*loaded)->GetPageCacheBytes(), c.bytes);
    EXPECT_EQ((*loaded)->GetPurgeURLs(), c.purges);
  }
  const std::pair<const char*, const char*> refused[] = {
      {"PAGE_CACHE_BYTES=64M\n", "PAGE_CACHE_BYTES"},
      {"PAGE_CACHE_BYTES=-1\n", "PAGE_CACHE_BYTES"},
      {"PAGE_CACHE_BYTES=99999999999999999999999\n", "PAGE_CACHE_BYTES"},
      {"PURGE_URLS=https://cache:6081\n", "PURGE_URLS"},
      {"PURGE_URLS=http://a:1,varnish\n", "PURGE_URLS"},
  };
  for (const auto& [contents, key] : refused) {
    SCOPED_TRACE(contents);
    const std::string path = Write(contents);
    auto loaded = env::Load(path);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().Message().rfind(path + ": " + key + ": ", 0), 0u)
        << loaded.error().Message();
  }
}

TEST_F(EnvFileTest, MediaDirDefaultsToAFolderBesideTheStaticFiles) {
  // An empty value brings back the default instead of naming an empty path. A configured path is
  // returned as written, without being resolved.
  const std::pair<std::string, std::string> cases[] = {
      {"", "../../media"},
      {"MEDIA_DIR=\n", "../../media"},
      {"MEDIA_DIR=/srv/blog/media\n", "/srv/blog/media"},
      {"MEDIA_DIR=pictures\nMEDIA_DIR=../../uploads\n", "../../uploads"},
  };
  for (const auto& [contents, dir] : cases) {
    SCOPED_TRACE(contents);
    auto loaded = env::Load(Write(contents));
    ASSERT_TRUE(loaded) << loaded.error().Message();
    EXPECT_EQ((*loaded)->GetMediaDir(), dir);
  }
}

TEST_F(EnvFileTest, FoldersAccessLogAndTrustedProxies) {
  struct Case {
    std::string contents;
    std::string templates, web, highlight, accessLog, proxies;
  };
  // The proxy list is checked on loading but handed on as its original text, so the blanks after
  // the commas are expected in the result.
  const std::vector<Case> accepted = {
      {"", "./../../internal/templates", "../../web", "../../internal/highlight/languages", "", ""},
      {"TEMPLATES_DIR=\nWEB_DIR=\nHIGHLIGHT_DIR=\n", "./../../internal/templates", "../../web",
       "../../internal/highlight/languages", "", ""},
      {"TEMPLATES_DIR=/usr/share/permalun/templates\nWEB_DIR=/srv/web\n"
       "HIGHLIGHT_DIR=/usr/share/permalun/highlight\nACCESS_LOG=stdout\n"
       "TRUSTED_PROXIES=127.0.0.1, 10.0.0.0/8, ::1\n",
       "/usr/share/permalun/templates", "/srv/web", "/usr/share/permalun/highlight", "stdout",
       "127.0.0.1, 10.0.0.0/8, ::1"},
      {"ACCESS_LOG=/var/log/permalun/access.log\n", "./../../internal/templates", "../../web",
       "../../internal/highlight/languages", "/var/log/permalun/access.log", ""},
  };
  for (const Case& c : accepted) {
    SCOPED_TRACE(c.contents);
    auto loaded = env::Load(Write(c.contents));
    ASSERT_TRUE(loaded) << loaded.error().Message();
    EXPECT_EQ((*loaded)->GetTemplatesDir(), c.templates);
    EXPECT_EQ((*loaded)->GetWebDir(), c.web);
    EXPECT_EQ((*loaded)->GetHighlightDir(), c.highlight);
    EXPECT_EQ((*loaded)->GetAccessLog(), c.accessLog);
    EXPECT_EQ((*loaded)->GetTrustedProxies(), c.proxies);
  }
  // These fail for different reasons: a host name is not an address, an IPv4 prefix has at most 32
  // bits, and a blank alone does not separate two entries.
  for (const char* proxies : {"localhost", "10.0.0.0/40", "127.0.0.1 ::1"}) {
    SCOPED_TRACE(proxies);
    const std::string path = Write(std::string("TRUSTED_PROXIES=") + proxies + "\n");
    auto loaded = env::Load(path);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().Message().rfind(path + ": TRUSTED_PROXIES: ", 0), 0u)
        << loaded.error().Message();
  }
}

TEST_F(EnvFileTest, LineLengthLimit) {
  struct Case {
    const char* name;
    std::string contents;
    bool ok;
  };
  // "APP_PORT=" and padding make a line of exactly n bytes before its line end.
  auto line = [](size_t n) { return "APP_PORT=" + std::string(n - 9, '8'); };
  // The limit is 65,535 bytes before the LF, and a CR counts towards it: 65,535 bytes pass with LF
  // but not with CRLF. It applies to comments too, although their text is ignored, and to each
  // line separately rather than to the file.
  const std::vector<Case> cases = {
      {"65,535 bytes and LF", line(65535) + "\nDB_HOST=h\n", true},
      {"65,536 bytes and LF", line(65536) + "\nDB_HOST=h\n", false},
      {"65,534 bytes and CRLF", line(65534) + "\r\nDB_HOST=h\n", true},
      {"65,535 bytes and CRLF", line(65535) + "\r\nDB_HOST=h\n", false},
      {"last line of 65,535 bytes", "DB_HOST=h\n" + line(65535), true},
      {"last line of 65,536 bytes", "DB_HOST=h\n" + line(65536), false},
      {"70,000-byte comment", "APP_PORT=1\n#" + std::string(69999, 'x') + "\nDB_HOST=h\n", false},
      {"long lines, each within the limit",
       line(65535) + "\n" + line(65535) + "\n" + line(65535) + "\nDB_HOST=h", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write(c.contents);
    auto loaded = env::Load(path);
    if (!c.ok) {
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error().Message(), "read " + path + ": line too long");
      continue;
    }
    ASSERT_TRUE(loaded) << loaded.error().Message();
    // Where DB_HOST comes after the long line, this shows that reading went on with the next line
    // intact.
    EXPECT_EQ((*loaded)->GetDBHost(), "h");
    // Each accepted case ends up with an APP_PORT line at the limit, so its value has 65535 - 9 =
    // 65526 bytes. The CRLF case is one shorter, 65525, because its CR uses up a byte of the line
    // and is then trimmed.
    EXPECT_EQ((*loaded)->GetAppPort().size(),
              65535 - 9 - (c.contents.find('\r') != std::string::npos ? 1 : 0));
  }
}

TEST_F(EnvFileTest, FileErrors) {
  const std::string missing = (dir_ / "missing.env").string();
  auto loaded = env::Load(missing);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().Message(), "open " + missing + ": no such file or directory");

  // An empty path is not replaced by the default. It goes to the open call as it is, which leaves
  // nothing between "open " and the colon in the message.
  loaded = env::Load("");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().Message(), "open : no such file or directory");

  // A directory opens read-only; reading it fails.
  loaded = env::Load(dir_.string());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().Message(), "read " + dir_.string() + ": is a directory");

  // Using a regular file as a folder gives a different system error from a missing name, and the
  // message must keep the two apart.
  const std::string below_file = Write("APP_PORT=1\n") + "/x";
  loaded = env::Load(below_file);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().Message(), "open " + below_file + ": not a directory");
}

TEST_F(EnvFileTest, UnreadableFile) {
  // Permission bits do not stop root from reading, so the load would succeed and the test would
  // fail for no fault of the code.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const std::string path = Write("APP_PORT=1\n");
  fs::permissions(path, fs::perms::none);
  auto loaded = env::Load(path);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().Message(), "open " + path + ": permission denied");
}

TEST(EnvCommandLine, Outcomes) {
  using Outcome = flag::ParseResult::Outcome;
  struct Case {
    std::vector<std::string> args;
    Outcome outcome;
    // The value of -config when the outcome is Parsed, otherwise the whole diagnostic text.
    std::string config_or_diagnostic;
  };
  // Parsing stops at the first argument that is not an option, so the "-x" after "serve" is not
  // reported. Help stops it as well: "--help -x" is Help, not Error. An empty vector, without even
  // a program name, still yields the default path.
  const std::vector<Case> cases = {
      {{"./app"}, Outcome::Parsed, "../../config/.env"},
      {{}, Outcome::Parsed, "../../config/.env"},
      {{"./app", "-config", "/etc/blog.env"}, Outcome::Parsed, "/etc/blog.env"},
      {{"./app", "--config=/etc/blog.env", "serve", "-x"}, Outcome::Parsed, "/etc/blog.env"},
      {{"./app", "-config="}, Outcome::Parsed, ""},
      {{"./app", "-h"}, Outcome::Help, Usage("./app")},
      {{"/srv/blog/app", "--help", "-x"}, Outcome::Help, Usage("/srv/blog/app")},
      {{"./app", "-x"}, Outcome::Error, "flag provided but not defined: -x\n" + Usage("./app")},
      {{"./app", "-config"}, Outcome::Error, "flag needs an argument: -config\n" + Usage("./app")},
      {{"./app", "---config=a"}, Outcome::Error, "bad flag syntax: ---config=a\n" + Usage("./app")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "no arguments" : c.args.back());
    flag::ParseResult r = env::ParseCommandLine(c.args);
    ASSERT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.Ok() ? r.Get("config") : r.Diagnostic(), c.config_or_diagnostic);
  }
}

TEST_F(EnvFileTest, InitReadsTheNamedFile) {
  const std::string path = Write("APP_PORT=8080\n");
  // The last form puts a lone "-" before "-x". The dash ends the options, so the unknown one after
  // it does no harm.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"./app", "-config", path},
                                             {"./app", "--config=" + path},
                                             {"./app", "-config=" + path, "-", "-x"}}) {
    auto loaded = env::Init(args);
    ASSERT_TRUE(loaded) << loaded.error().Message();
    EXPECT_EQ((*loaded)->GetAppPort(), "8080");
  }
  auto failed = env::Init({"./app", "-config="});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "open : no such file or directory");
}

TEST_F(EnvFileTest, DefaultPathIsRelativeToWorkingDirectory) {
  // The folders must exist before Write, since opening a file for output does not create them.
  fs::create_directories(dir_ / "config");
  fs::create_directories(dir_ / "cmd" / "app");
  Write("APP_PORT=3000\n", "config/.env");
  const fs::path saved = fs::current_path();
  // The working directory belongs to the whole process. It is restored right after Init and before
  // the assertions, because a failed ASSERT returns at once and would leave later tests in a
  // folder that TearDown removes. From cmd/app, "../../config/.env" leads to the file written
  // above.
  fs::current_path(dir_ / "cmd" / "app");
  auto loaded = env::Init({"./app"});
  fs::current_path(saved);
  ASSERT_TRUE(loaded) << loaded.error().Message();
  EXPECT_EQ((*loaded)->GetAppPort(), "3000");
}

// Runs a program with its output streams in files, waits up to ten seconds.
struct ProcessResult {
  // It stays -1, with both texts empty, when the program could not be started or was killed after
  // the time limit.
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out;
  std::string err;
};

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// argv[0] must be present and be a path, since posix_spawn does not search PATH. Output goes to
// files rather than pipes, so a child that prints a lot cannot block on a full pipe while the
// parent only waits. Both files are truncated on each run, so a test can call this repeatedly with
// one directory.
ProcessResult RunProgram(const std::vector<std::string>& argv, const fs::path& dir) {
  const fs::path out = dir / "stdout";
  const fs::path err = dir / "stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  // posix_spawn takes pointers to non-const char, hence the cast. They point into the strings of
  // argv, which outlive the call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // The argument array has no length of its own and must end with a null pointer.
  args.push_back(nullptr);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ProcessResult run;
  // posix_spawn returns the error number itself instead of -1, so anything but 0 means no child to
  // wait for.
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    return run;
  }
  int wstatus = 0;
  // The steady clock is not moved by changes to the system time, which could otherwise shorten or
  // stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // With WNOHANG, waitpid returns 0 while the child is still running, so the loop polls every five
  // milliseconds and can also watch the deadline.
  while (::waitpid(pid, &wstatus, WNOHANG) == 0) {
    // After the kill a blocking waitpid collects the child, so no zombie process is left behind.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wstatus, 0);
      ADD_FAILURE() << argv[0] << " did not exit in time";
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A child ended by a signal has no exit status, so status keeps its -1 and cannot be mistaken
  // for a normal exit.
  if (WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
  // The files are read only once the child has ended, when its output is complete.
  run.out = ReadFile(out);
  run.err = ReadFile(err);
  return run;
}

// Matches a date and time such as "2024/01/31 12:30:45 " with its trailing blank. The clock cannot
// be predicted, so only the shape is checked.
const char kLogPrefix[] = "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";

TEST_F(EnvFileTest, ProcessExitsAndStreams) {
  const std::string probe = BLOG_ENV_PROBE;
  // The password is there only to be looked for: no run may print it on the error stream.
  const std::string config = Write("APP_PORT=8080\nADMIN_PASSWORD=hunter2\n");
  const std::string missing = (dir_ / "missing.env").string();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;  // exact text, or a pattern after the log prefix when status is 1
  };
  // The exit status tells the outcomes apart: 0 for success and for help, 2 for a bad command
  // line, 1 for settings that could not be loaded. Usage goes to the error stream even when help
  // was asked for, and an option error comes without the log prefix.
  const std::vector<Case> cases = {
      {{"-h"}, 0, "", Usage(probe)},
      {{"--help", "-config=" + config}, 0, "", Usage(probe)},
      {{"-x"}, 2, "", "flag provided but not defined: -x\n" + Usage(probe)},
      {{"-config"}, 2, "", "flag needs an argument: -config\n" + Usage(probe)},
      {{"-=x"}, 2, "", "bad flag syntax: -=x\n" + Usage(probe)},
      {{"-config", config}, 0, "APP_PORT=8080\n", ""},
      {{"-config=" + config, "-", "-x"}, 0, "APP_PORT=8080\n", ""},
      {{"-config="}, 1, "", "open : no such file or directory\n"},
      {{"-config", missing}, 1, "", "open " + missing + ": no such file or directory\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{probe};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args.front());
    ProcessResult run = RunProgram(argv, dir_);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    if (c.status == 1) {
      // The expected text holds a path, whose dots would match any character, so each special
      // character gets a backslash first: "missing.env" becomes "missing\.env". In the
      // replacement, "$&" stands for the matched character. regex_match must cover the whole
      // output, so extra lines fail.
      EXPECT_TRUE(std::regex_match(
          run.err,
          std::regex(kLogPrefix +
                     std::regex_replace(c.err, std::regex(R"([.^$|()\[\]{}*+?\\/])"), R"(\$&)"))))
          << run.err;
    } else {
      EXPECT_EQ(run.err, c.err);
    }
    EXPECT_EQ(run.err.find("hunter2"), std::string::npos);
  }
}

TEST_F(EnvFileTest, ServerBinaryHelpAndOptionError) {
  // The server's path comes from the environment at run time, unlike the probe's, which is
  // compiled in. The test is skipped when the variable is unset or the file cannot be executed.
  const char* app = std::getenv("BLOG_APP");
  if (app == nullptr || ::access(app, X_OK) != 0) GTEST_SKIP() << "no app binary";
  // The server has to exit on its own here. If it went on to serve, RunProgram would kill it after
  // ten seconds and record a failure.
  ProcessResult help = RunProgram({app, "-h"}, dir_);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, "");
  EXPECT_EQ(help.err, Usage(app));
  ProcessResult bad = RunProgram({app, "-x"}, dir_);
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "flag provided but not defined: -x\n" + Usage(app));
}

}  // namespace
