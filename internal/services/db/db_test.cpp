// Opening the database from the settings, against a real MariaDB server.
#include "internal/services/db/db.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "internal/services/env/env.hpp"
#include "tests/support/database_fixture.hpp"

namespace {

using env::Settings;

// Checks how the settings become a database address and what opening the pool returns, on success
// and on failure. The joining test needs no server. The DbInit tests start from the settings of
// the suite's own database, change the few that matter to them and call db::Init, so parsing,
// login and the first ping run together.
TEST(AddressText, JoinsTheSettingsAsRead) {
  Settings settings;
  settings.dbUser = " u ";
  settings.dbPassword = "p:@/w";
  settings.dbHost = "db";
  settings.dbPort = "3306";
  settings.dbName = "blog";
  EXPECT_EQ(db::AddressText(env::env(settings)), " u :p:@/w@tcp(db:3306)/blog");
}

constexpr char kDbInitDatabase[] = "db_init";

class DbInit : public testsupport::DatabaseSuite<kDbInitDatabase> {
 protected:
  void SetUp() override {
    DatabaseSuite::SetUp();
    // A skip raised in the base SetUp returns only from that function, so this one has to stop by
    // itself before it uses database_.
    if (IsSkipped()) return;
    settings_.dbHost = database_->Host();
    settings_.dbPort = database_->Port();
    settings_.dbUser = database_->User();
    settings_.dbPassword = database_->Password();
    settings_.dbName = database_->Name();
  }

  Settings settings_;
};

TEST_F(DbInit, OpensPingsAndKeepsTheFirstConnection) {
  auto pool = db::Init(env::env(settings_));
  ASSERT_TRUE(pool) << pool.error().Message();
  EXPECT_EQ((*pool)->OpenConnections(), 1u);
  EXPECT_EQ((*pool)->IdleConnections(), 1u);
}

TEST_F(DbInit, APasswordMayHoldColonsSlashesAndAtSigns) {
  // The process id in the name keeps test runs that share one server from creating the same user.
  const std::string user = "odd_" + std::to_string(getpid());
  const std::string password = "p:a@s/s@w:rd";
  database_->Exec("CREATE USER '" + user + "'@'%' IDENTIFIED BY '" + password +
                  "'; GRANT ALL ON `" + database_->Name() + "`.* TO '" + user + "'@'%'");
  settings_.dbUser = user;
  settings_.dbPassword = password;
  auto pool = db::Init(env::env(settings_));
  // Dropped before the assertion, because a failing ASSERT_TRUE returns at once and would leave
  // the user on the server.
  database_->Exec("DROP USER '" + user + "'@'%'");
  ASSERT_TRUE(pool) << pool.error().Message();
}

TEST_F(DbInit, FailuresNameTheCauseButNeverThePassword) {
  struct Case {
    const char* what;
    void (*change)(Settings&);
    std::string message;  // the whole message, or its beginning when it ends in "..."
  };
  const Case cases[] = {
      {"wrong password", [](Settings& s) { s.dbPassword = "hunter2"; },
       "Error 1045: Access denied for user ..."},
      {"no such database", [](Settings& s) { s.dbName = "no_such_db"; },
       "Error 1049: Unknown database 'no_such_db'"},
      {"nothing listens", [](Settings& s) { s.dbPort = "1"; },
       "Can't connect to server on '127.0.0.1' ..."},
      {"slash in the name", [](Settings& s) { s.dbName = "blog/x"; },
       "sql: invalid address: expected tcp(host:port) between \"@\" and the \"/\" before the "
       "database name"},
      {"question mark in the name", [](Settings& s) { s.dbName = "blog?parseTime=true"; },
       "sql: invalid address: \"?\" in the database name would start client options, which are not "
       "supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case, so that one case's change cannot cause the next one's failure.
    Settings settings = settings_;
    c.change(settings);
    auto pool = db::Init(env::env(settings));
    // Must come before error() is read, and ends the whole test rather than this case alone.
    ASSERT_FALSE(pool);
    const std::string& message = pool.error().Message();
    if (c.message.ends_with("...")) {
      // Cuts the three dots and compares the rest as a prefix, for messages whose tail varies with
      // the user, the host or the system.
      EXPECT_TRUE(message.starts_with(c.message.substr(0, c.message.size() - 3))) << message;
    } else {
      EXPECT_EQ(message, c.message);
    }
    // Searches for the password this case really used, "hunter2" in the first one. An empty
    // password would be found at position 0, so the suite's user needs a non-empty one.
    EXPECT_EQ(message.find(settings.dbPassword), std::string::npos) << message;
  }
}

}  // namespace
