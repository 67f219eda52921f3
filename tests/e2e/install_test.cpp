// `cmake --install` into a fresh prefix: the installed migrate brings an old database up to date
// from the installed migrations, the installed server serves the same pages as the checkout's from
// the installed templates and static files alone, and the installed unit passes systemd-analyze.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/app_process.hpp"
#include "tests/support/blog_seed.hpp"
#include "tests/support/database.hpp"
#include "tests/support/http_client.hpp"

#ifndef BLOG_BUILD_DIR
#error "BLOG_BUILD_DIR (the build tree to install from) is set by tests/e2e/CMakeLists.txt"
#endif

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a shell command with its output in `log`; its exit status.
int RunShell(const std::string& command, const std::string& log) {
  const int status = std::system((command + " >" + log + " 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::DatabaseAvailable()) GTEST_SKIP() << "no test database";
    dir_ = testsupport::MakeTempDir("blog-install");
    prefix_ = dir_ + "/prefix";
    ASSERT_EQ(RunShell("cmake --install " + std::string(BLOG_BUILD_DIR) + " --prefix " + prefix_,
                       dir_ + "/install.log"),
              0)
        << ReadFile(dir_ + "/install.log");
    share_ = prefix_ + "/share/permalun";
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  std::string dir_, prefix_, share_;
};

TEST_F(InstallTest, TheInstalledFilesServeTheBlogOnTheirOwn) {
  for (const char* file : {"bin/permalun", "bin/permalun-migrate", "share/permalun/db/schema.sql",
                           "share/permalun/config/.env.example", "share/permalun/deploy/nginx.conf",
                           "share/permalun/deploy/Caddyfile"}) {
    EXPECT_TRUE(fs::exists(prefix_ + "/" + file)) << file;
  }
  testsupport::TestDatabase db("install", testsupport::kSchemaVersion0);
  testsupport::Settings settings = testsupport::DatabaseSettings(db);
  settings["APP_PORT"] = "";
  settings["TEMPLATES_DIR"] = share_ + "/templates";
  settings["WEB_DIR"] = share_ + "/web";
  settings["HIGHLIGHT_DIR"] = share_ + "/highlight";
  const std::string config = testsupport::WriteConfig(dir_, settings);
  // Started from a folder without the checkout's relative paths: only the settings find the files.
  fs::create_directories(dir_ + "/run/cmd/app");

  testsupport::AppProcess migrate({"-config", config, "-migrations", share_ + "/db/migrations"},
                                  dir_ + "/run", prefix_ + "/bin/permalun-migrate");
  ASSERT_EQ(migrate.WaitExit(), 0) << migrate.Stderr();
  db.Exec(testsupport::kOneArticle);

  testsupport::AppProcess installed({"-config=" + config}, dir_ + "/run",
                                    prefix_ + "/bin/permalun");
  const int port = installed.WaitListeningPort();
  ASSERT_NE(port, 0) << installed.Stderr();
  ASSERT_TRUE(installed.WaitListening(port));
  // The checkout's own server, from cmd/app, over the same database.
  testsupport::RunningApp checkout(testsupport::DatabaseSettings(db));

  for (const char* path : {"/", "/article/first", "/tag/go", "/css/style.css", "/no-such-page",
                           "/feed.xml", "/readyz"}) {
    SCOPED_TRACE(path);
    auto mine = testsupport::Fetch(port, "GET", path);
    auto theirs = testsupport::Fetch(checkout.Port(), "GET", path);
    ASSERT_TRUE(mine && theirs);
    EXPECT_EQ(mine->status, theirs->status);
    EXPECT_EQ(mine->body, theirs->body);
    EXPECT_EQ(mine->Header("ETag"), theirs->Header("ETag"));
  }
  EXPECT_EQ(testsupport::Fetch(port, "GET", "/css/style.css")->status, 200);
  EXPECT_EQ(installed.Stderr(), "");
}

TEST_F(InstallTest, TheInstalledUnitPassesSystemdAnalyzeVerify) {
  const std::string unit = share_ + "/deploy/permalun.service";
  ASSERT_TRUE(fs::exists(unit));
  const std::string log = dir_ + "/verify.log";
  EXPECT_EQ(RunShell("systemd-analyze verify " + unit, log), 0) << ReadFile(log);
}

}  // namespace
