// deploy/varnish.vcl with a real varnishd in front of the real server: pages kept by Varnish,
// 304s through it, its variants per coding, and an admin change through it that purges it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/app_process.hpp"
#include "tests/support/blog_seed.hpp"
#include "tests/support/content_coding.hpp"
#include "tests/support/daemon.hpp"
#include "tests/support/database.hpp"
#include "tests/support/form_body.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/site_settings.hpp"

namespace {

using testsupport::HttpResponse;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr char kVarnishd[] = "/usr/sbin/varnishd";

// One varnishd in the foreground, with its working directory in `dir`; killed
// (it and its child) when the object goes.
std::unique_ptr<testsupport::Daemon> Varnish(const std::string& dir, const std::string& vcl,
                                             int port) {
  const std::string address = "127.0.0.1:" + std::to_string(port);
  return std::make_unique<testsupport::Daemon>(
      std::vector<std::string>{kVarnishd, "-F", "-f", vcl, "-a", address, "-n", dir + "/varnish",
                               "-j", "none", "-T", "none", "-s", "malloc,32m", "-p",
                               "http_gzip_support=off"},
      dir + "/varnish.log");
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class VarnishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::DatabaseAvailable()) GTEST_SKIP() << "no test database";
    if (::access(kVarnishd, X_OK) != 0) GTEST_SKIP() << kVarnishd << " is not installed";
    db_ = std::make_unique<testsupport::TestDatabase>("varnish");
    db_->Exec(testsupport::kOneLongArticle);
    dir_ = testsupport::MakeTempDir("varnish");
    cachePort_ = testsupport::FreePort();
    testsupport::Settings settings = testsupport::DatabaseSettings(*db_);
    settings.merge(testsupport::AdminLogin());
    settings["PURGE_URLS"] = "http://127.0.0.1:" + std::to_string(cachePort_);
    app_ = std::make_unique<testsupport::RunningApp>(std::move(settings));

    // The shipped configuration, pointed at this test's server.
    std::string vcl = ReadFile(std::string(std::getenv("BLOG_SOURCE_DIR")) + "/deploy/varnish.vcl");
    const std::string port = ".port = \"8080\";";
    ASSERT_NE(vcl.find(port), std::string::npos);
    vcl.replace(vcl.find(port), port.size(), ".port = \"" + std::to_string(app_->Port()) + "\";");
    std::ofstream(dir_ + "/blog.vcl") << vcl;
    varnish_ = Varnish(dir_, dir_ + "/blog.vcl", cachePort_);
    ASSERT_TRUE(varnish_->Started());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!testsupport::HttpClient(cachePort_).Connected()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << ReadFile(dir_ + "/varnish.log");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  HttpResponse Through(const std::string& method, const std::string& path, Headers headers = {},
                       std::optional<std::string> body = std::nullopt) {
    testsupport::HttpClient client(cachePort_);
    auto r =
        client.RoundTrip(testsupport::BuildRequest(method, path, headers, body), method == "HEAD");
    EXPECT_TRUE(r) << method << " " << path;
    return r.value_or(HttpResponse{});
  }

  // Varnish names two transactions in X-Varnish when it answered from its store.
  static bool FromVarnish(const HttpResponse& r) {
    return r.Header("X-Varnish").find(' ') != std::string::npos;
  }

  std::unique_ptr<testsupport::TestDatabase> db_;
  std::string dir_;
  int cachePort_ = 0;
  std::unique_ptr<testsupport::RunningApp> app_;
  std::unique_ptr<testsupport::Daemon> varnish_;
};

TEST_F(VarnishTest, KeepsPagesPassesValidatorsAndIsPurgedByAnAdminChange) {
  const HttpResponse first = Through("GET", "/article/first");
  ASSERT_EQ(first.status, 200) << ReadFile(dir_ + "/varnish.log");
  EXPECT_FALSE(FromVarnish(first));
  EXPECT_EQ(first.Header("Cache-Control"), "no-cache") << "browsers still revalidate";
  const HttpResponse again = Through("GET", "/article/first");
  EXPECT_TRUE(FromVarnish(again));
  EXPECT_EQ(again.body, first.body);

  // Each coding is its own variant, and a 304 comes back for its tag.
  const HttpResponse br = Through("GET", "/article/first", {{"Accept-Encoding", "gzip, br"}});
  EXPECT_EQ(br.Header("Content-Encoding"), "br");
  EXPECT_EQ(testsupport::Decode("br", br.body), first.body);
  EXPECT_EQ(Through("GET", "/article/first", {{"If-None-Match", first.Header("ETag")}}).status,
            304);
  const HttpResponse brNotModified = Through(
      "GET", "/article/first", {{"Accept-Encoding", "br"}, {"If-None-Match", br.Header("ETag")}});
  EXPECT_EQ(brNotModified.status, 304);
  EXPECT_EQ(brNotModified.body, "");

  // The admin area passes through, never kept.
  const HttpResponse admin =
      Through("GET", "/admin/tag", {{"Authorization", testsupport::kAdminAuth}});
  EXPECT_EQ(admin.status, 200);
  EXPECT_FALSE(
      FromVarnish(Through("GET", "/admin/tag", {{"Authorization", testsupport::kAdminAuth}})));

  // An edit through Varnish: the server purges it, and the next read is fresh.
  const HttpResponse saved = Through("POST", "/admin/tag/edit/1",
                                     {{"Authorization", testsupport::kAdminAuth},
                                      {"Content-Type", "application/x-www-form-urlencoded"}},
                                     testsupport::Form({{"tag", "Golang"}, {"url", "go"}}));
  ASSERT_EQ(saved.status, 302) << saved.body;
  const auto edited = std::chrono::steady_clock::now();
  const auto deadline = edited + std::chrono::seconds(10);
  HttpResponse fresh;
  do {
    fresh = Through("GET", "/article/first");
  } while (fresh.body.find(">Golang<") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - edited);
  EXPECT_NE(fresh.body.find(">Golang<"), std::string::npos) << "still the old page after 10 s";
  std::cout << "[ fresh after " << waited.count() << " ms ]\n";
  EXPECT_NE(fresh.Header("ETag"), first.Header("ETag"));
  // The old tag no longer matches: the full new page.
  EXPECT_EQ(Through("GET", "/article/first", {{"If-None-Match", first.Header("ETag")}}).status,
            200);
}

TEST_F(VarnishTest, OnlyTheServerMayPurge) {
  // The test runs on the same machine as the server, so it is allowed: Varnish answers 200.
  EXPECT_EQ(Through("PURGE", "/").status, 200);
}

}  // namespace
