// Start-up of the real binary: options, settings, database, listening.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>

#include "tests/support/app_process.hpp"
#include "tests/support/database_fixture.hpp"

namespace {

using testsupport::AppProcess;

// Used with regex_match, which has to cover the whole text, and `[^\n]+` cannot cross a line
// break. Standard error therefore has to be exactly one stamped line with its newline: "2024/01/02
// 03:04:05 text\n" passes, and a second line after it fails.
const std::regex kLogLine(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} [^\n]+\n)");

// Runs the binary with a config made of `settings` until it exits.
struct Exit {
  // The exit code, 128 plus the signal number after a death by signal, or -1 when WaitExit gave up
  // and killed the process.
  int status;
  std::string out;
  std::string err;
};
// The output is read after the wait, when the process can write no more. Each call has its own
// directory, so one run's config cannot overwrite another's.
Exit RunToExit(const std::map<std::string, std::string>& settings) {
  std::string dir = testsupport::MakeTempDir("blog-startup");
  AppProcess app({"-config=" + testsupport::WriteConfig(dir, settings)});
  int status = app.WaitExit();
  return {status, app.Stdout(), app.Stderr()};
}

constexpr char kStartupDatabase[] = "startup";

// The tests only start the app over the database and read nothing it holds, so they share one.
using StartupTest = testsupport::DatabaseSuite<kStartupDatabase>;

TEST_F(StartupTest, StartsSilentlyAndServes) {
  // The constructor returns once the port accepts a connection and throws otherwise, so reaching
  // the next line already proves that the app serves.
  testsupport::RunningApp app(AppSettings());
  EXPECT_TRUE(app.Process().Running());
  EXPECT_EQ(app.Process().Stdout(), "");
  EXPECT_EQ(app.Process().Stderr(), "");
}

TEST_F(StartupTest, DatabaseFailuresEndWithOneLogLine) {
  const std::string secret = "Wr0ng-Secret-77";
  struct Case {
    const char* name;
    std::map<std::string, std::string> change;
  } cases[] = {
      {"wrong password", {{"DB_PASSWORD", secret}}},
      {"unreachable port", {{"DB_PORT", std::to_string(testsupport::FreePort())}}},
      {"missing database", {{"DB_NAME", "no_such_database_here"}}},
      {"slash in database name", {{"DB_NAME", "blog/other"}}},
      {"question mark in database name", {{"DB_NAME", "blog?x=1"}}},
  };
  for (const auto& c : cases) {
    auto settings = AppSettings();
    // Changes go into a fresh copy of the working settings, so each case has just its own fault.
    for (const auto& [k, v] : c.change) settings[k] = v;
    Exit e = RunToExit(settings);
    EXPECT_EQ(e.status, 1) << c.name;
    EXPECT_TRUE(std::regex_match(e.err, kLogLine)) << c.name << ": " << e.err;
    EXPECT_EQ(e.err.find(secret), std::string::npos) << c.name << ": password leaked";
    EXPECT_EQ(e.out, "") << c.name;
  }
}

// Colon, at sign and slash also separate the parts of a user:password@host/name string, so the
// password must reach the server without being split at them.
TEST_F(StartupTest, PasswordWithColonAndAtSignConnects) {
  const std::string password = "p:a@ss/w@rd:";
  // The password goes into the SQL unescaped, which works because it has no quote or backslash.
  database_->Exec("CREATE USER IF NOT EXISTS 'odd_user'@'127.0.0.1' IDENTIFIED BY '" + password +
                  "'; GRANT ALL ON `" + database_->Name() + "`.* TO 'odd_user'@'127.0.0.1'");
  auto settings = AppSettings();
  settings["DB_USER"] = "odd_user";
  settings["DB_PASSWORD"] = password;
  testsupport::RunningApp app(settings);
  EXPECT_EQ(app.Process().Stderr(), "");
  // Accounts belong to the whole database server, not to the test's database, so this one is
  // dropped by hand.
  database_->Exec("DROP USER 'odd_user'@'127.0.0.1'");
}

TEST_F(StartupTest, SecondInstanceOnTheSamePortFails) {
  testsupport::RunningApp first(AppSettings());
  auto settings = AppSettings();
  // The first app chose its port while binding, so the number must be read from it before the
  // second can collide with it.
  settings["APP_PORT"] = std::to_string(first.Port());
  Exit e = RunToExit(settings);
  EXPECT_EQ(e.status, 1);
  EXPECT_TRUE(std::regex_match(e.err, kLogLine)) << e.err;
  EXPECT_TRUE(first.Process().Running());
}

// With an empty port the system picks one; the process listens and prints nothing.
TEST_F(StartupTest, EmptyPortListensOnAChosenPort) {
  auto settings = AppSettings();
  settings["APP_PORT"] = "";
  std::string dir = testsupport::MakeTempDir("blog-startup");
  AppProcess app({"-config=" + testsupport::WriteConfig(dir, settings)});
  // The port is found from the process's open sockets, since the app prints nothing that would
  // tell it.
  const int port = app.WaitListeningPort();
  ASSERT_NE(port, 0) << app.Stderr();
  EXPECT_TRUE(app.WaitListening(port));
  EXPECT_EQ(app.Stdout(), "");
  EXPECT_EQ(app.Stderr(), "");
}

TEST_F(StartupTest, MissingMailAndAdminSettingsDoNotStopStartUp) {
  auto settings = AppSettings();
  settings["SMTP_HOST"] = "mail.example";
  settings["SMTP_PASSWORD"] = "   ";
  settings["ADMIN_USER"] = "admin";
  testsupport::RunningApp app(settings);
  EXPECT_TRUE(app.Process().Running());
}

// A plain TEST without the fixture, because these runs end before they need a database.
TEST(StartupOptions, HelpAndOptionErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string errStart;
  } cases[] = {
      {{"-h"}, 0, "Usage of "},
      {{"--help"}, 0, "Usage of "},
      {{"-x"}, 2, "flag provided but not defined: -x\nUsage of "},
      {{"-config"}, 2, "flag needs an argument: -config\nUsage of "},
      {{"-config="}, 1, ""},
      {{"-config=/no/such/blog.env"}, 1, ""},
  };
  for (const auto& c : cases) {
    AppProcess app(c.args);
    EXPECT_EQ(app.WaitExit(), c.status) << c.args[0];
    std::string err = app.Stderr();
    // rfind from position 0 can match just at the start, so this is a prefix test. An empty
    // errStart passes it, which leaves the status 1 cases to the log line check below.
    EXPECT_EQ(err.rfind(c.errStart, 0), 0u) << c.args[0] << ": " << err;
    if (c.status == 1) {
      EXPECT_TRUE(std::regex_match(err, kLogLine)) << err;
    }
  }
  AppProcess missing({"-config=/no/such/blog.env"});
  missing.WaitExit();
  EXPECT_NE(missing.Stderr().find(" open /no/such/blog.env: no such file or directory\n"),
            std::string::npos)
      << missing.Stderr();
}

}  // namespace
