// The static-file step in front of real routes, over loopback sockets.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "lib/http/app.hpp"
#include "lib/http/cors.hpp"
#include "lib/http/representation/http_date.hpp"
#include "lib/http/static/static.hpp"
#include "lib/http/static/test_directory.hpp"
#include "tests/support/http_client.hpp"

namespace http::static_files {
namespace {

using testsupport::BuildRequest;
using testsupport::Fetch;
using testsupport::HttpClient;

// Runs the static-file step inside a real App and checks what a client receives over loopback
// sockets. SetUp fills a temporary tree, registers the step for GET and HEAD ahead of CORS and
// three routes, and keeps the port that the tests send to. Because Cors comes after the step, a
// file answer lacks Access-Control-Allow-Origin while a request that was passed on carries it; the
// tests use that header to tell which side answered.
constexpr std::time_t kModified = 1700000000;

class StaticServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("style.css", "body{}", kModified);
    dir_.Write("admin/secret.txt", "served to anyone", kModified);
    // Lies in Base(), the parent of the served directory, so its text in an answer means that a
    // path or link got out.
    testing::TestDirectory::WriteAt(dir_.Base() / "outside.txt", "must never be served");
    dir_.Write(".env", "DB_PASSWORD=not for readers");
    dir_.Write(".git/config", "not for readers");
    dir_.Write("css/.hidden.css", "not for readers");
    dir_.Write("img/logo.svg", "<svg/>", kModified);

    Config config;
    config.networkThreads = 2;
    config.blockingThreads = 1;
    config.errorHandler = [](RequestContext& ctx, const error::Error& e) -> error::Result<void> {
      ctx.SetStatus(e.IsHttp() ? e.Status() : 500);
      ctx.SetBody("error: " + e.Message());
      return {};
    };
    app_ = std::make_unique<App>(std::move(config));
    auto files = std::make_shared<FileServer>(dir_.Root().string());
    app_->AddBackground(files);
    // Must come before Cors: a file answer returns Flow::Stop and ends the chain there. The same
    // FileServer is also registered as a background part, so that its cache gets its clean-up
    // thread.
    app_->Use("/", kGetHead, Step(files));
    app_->Use("/", MethodSet::All(), Cors());
    app_->UseRecovery("/", MethodSet::All());
    // The handler runs on the application's threads while the test reads the counter, hence the
    // atomic.
    app_->Add(kGetHead, "/", [this](RequestContext& ctx) -> error::Result<void> {
      ++mainPage_;
      ctx.SetBody("main page");
      return {};
    });
    // Same path as an existing file, so the body shows who answered: "body{}" is the file, "route"
    // is this handler.
    app_->Add(MethodSet::All(), "/style.css", [](RequestContext& ctx) -> error::Result<void> {
      ctx.SetBody("route");
      return {};
    });
    app_->Add(MethodSet::All(), "/:any", [](RequestContext& ctx) -> error::Result<void> {
      ctx.SetBody("route for " + std::string(ctx.Param("any")));
      return {};
    });
    // The address names no port; Start returns the one in use.
    auto port = app_->Start("127.0.0.1:");
    ASSERT_TRUE(port.has_value()) << port.error().Message();
    port_ = *port;
  }

  // Declared before app_, so it is destroyed after it: the tree is still there while the
  // application shuts down.
  testing::TestDirectory dir_;
  std::unique_ptr<App> app_;
  std::atomic<int> mainPage_{0};
  int port_ = 0;
};

TEST_F(StaticServerTest, AFileWinsOverTheRouteAndCarriesNoCorsHeaders) {
  auto r = Fetch(port_, "GET", "/style.css");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "body{}");
  EXPECT_EQ(r->Header("Content-Type"), "text/css; charset=utf-8");
  EXPECT_EQ(r->Header("Last-Modified"), representation::FormatHttpDate(kModified));
  EXPECT_EQ(r->Header("Cache-Control"), "public, max-age=3600");
  // Too small to be worth compressing: nothing varies.
  for (const char* absent :
       {"Access-Control-Allow-Origin", "Vary", "Accept-Ranges", "Content-Encoding"}) {
    EXPECT_FALSE(r->HasHeader(absent)) << absent;
  }
  // Other methods are not the step's business.
  auto post = Fetch(port_, "POST", "/style.css");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->body, "route");
  // The POST passed through Cors to the route, since the step is registered for GET and HEAD only.
  EXPECT_EQ(post->Header("Access-Control-Allow-Origin"), "*");
}

TEST_F(StaticServerTest, IndexAtTheTopReplacesTheMainPage) {
  auto before = Fetch(port_, "GET", "/");
  ASSERT_TRUE(before);
  EXPECT_EQ(before->body, "main page");
  EXPECT_EQ(mainPage_.load(), 1);
  EXPECT_EQ(before->Header("Access-Control-Allow-Origin"), "*");

  // A fresh application: the missing "/" is remembered for a while.
  dir_.Write("index.html", "<!doctype html><title>static</title>", kModified);
  // The old application goes first, then SetUp builds another with an empty cache and a new port_.
  // It rewrites its own files but leaves index.html in place.
  app_.reset();
  mainPage_ = 0;
  SetUp();
  auto after = Fetch(port_, "GET", "/");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, "<!doctype html><title>static</title>");
  EXPECT_EQ(after->Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(mainPage_.load(), 0);
}

TEST_F(StaticServerTest, HeadAndConditionalRequestsOnOneConnection) {
  // Sharing one connection makes stray body bytes visible: any sent after the HEAD or the 304
  // would be taken for the start of the next answer.
  HttpClient client(port_);
  auto head = client.RoundTrip(BuildRequest("HEAD", "/style.css"), true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->Header("Content-Length"), "6");
  EXPECT_EQ(head->body, "");

  // A date equal to the file's own counts as unchanged, so Serve sets 304 and never copies a body.
  auto cached = client.RoundTrip(BuildRequest(
      "GET", "/style.css", {{"If-Modified-Since", representation::FormatHttpDate(kModified)}}));
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->status, 304);
  EXPECT_EQ(cached->body, "");
  EXPECT_EQ(cached->Header("Last-Modified"), representation::FormatHttpDate(kModified));

  auto stale = client.RoundTrip(
      BuildRequest("GET", "/style.css",
                   {{"If-Modified-Since", representation::FormatHttpDate(kModified - 60)}}));
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->status, 200);
  EXPECT_EQ(stale->body, "body{}");
  EXPECT_EQ(stale->Header("Content-Length"), "6");
}

TEST_F(StaticServerTest, TraversalNeverLeavesTheDirectory) {
  // Sent byte for byte: nothing on the way normalises these.
  for (const char* target :
       {"/../outside.txt", "/admin/../../outside.txt", "/%2e%2e/outside.txt",
        "/%2e%2e%2foutside.txt", "/..%5coutside.txt", "/..\\outside.txt", "/%252e%252e/outside.txt",
        "/%c0%ae%c0%ae/outside.txt", "//..//outside.txt"}) {
    auto r = Fetch(port_, "GET", target);
    ASSERT_TRUE(r) << target;
    // Searched rather than compared, because the targets do not all end at the same handler.
    EXPECT_EQ(r->body.find("must never"), std::string::npos) << target;
    // It went on to the routes, which answered with the CORS headers.
    EXPECT_EQ(r->Header("Access-Control-Allow-Origin"), "*") << target;
  }
}

// Hidden names and links out of the directory are not files to serve: the
// request goes on to the routes, as for a missing file.
TEST_F(StaticServerTest, HiddenNamesAndLinksOutOfTheDirectoryAreNotServed) {
  // Links that leave the directory (or end at a hidden name), and links that stay in it.
  std::filesystem::create_symlink(dir_.Base() / "outside.txt", dir_.Root() / "out.txt");
  // A relative link is resolved from the directory that holds it: from img/, "../../outside.txt"
  // climbs past the served directory into Base().
  std::filesystem::create_symlink("../../outside.txt", dir_.Root() / "img/up.txt");
  // Points at the parent of the served directory. "/base/outside.txt" therefore ends outside and
  // is passed on, while "/base/web/style.css" comes back in and is served: what counts is where
  // the whole path ends.
  std::filesystem::create_symlink(dir_.Base(), dir_.Root() / "base");
  // The requested name has no leading dot, so HasHiddenSegment lets it through; only a look at the
  // link's target can refuse it.
  std::filesystem::create_symlink(".env", dir_.Root() / "env.txt");
  std::filesystem::create_symlink("img/logo.svg", dir_.Root() / "logo.svg");
  std::filesystem::create_symlink(dir_.Root() / "img", dir_.Root() / "pictures");
  for (const char* target :
       {"/.env", "/.git/config", "/css/.hidden.css", "/css/%2ehidden.css", "/img/../.env",
        "/out.txt", "/img/up.txt", "/base/outside.txt", "/env.txt"}) {
    auto r = Fetch(port_, "GET", target);
    ASSERT_TRUE(r) << target;
    EXPECT_EQ(r->body.find("not for readers"), std::string::npos) << target;
    EXPECT_EQ(r->body.find("must never"), std::string::npos) << target;
    // It went on to the routes, which answered with the CORS headers.
    EXPECT_EQ(r->Header("Access-Control-Allow-Origin"), "*") << target;
  }
  for (const char* target : {"/logo.svg", "/pictures/logo.svg", "/base/web/style.css"}) {
    auto r = Fetch(port_, "GET", target);
    ASSERT_TRUE(r) << target;
    EXPECT_EQ(r->status, 200) << target;
    EXPECT_NE(r->body, "") << target;
    // Status and body alone would prove little: "/logo.svg" also matches "/:any", which answers
    // 200 with text. The missing CORS header shows that the step served the file.
    EXPECT_FALSE(r->HasHeader("Access-Control-Allow-Origin")) << target;
  }
}

// A decoded NUL makes the step answer 400 and stop before Cors. A POST never enters the step, and
// the route sees "%00" still encoded in its parameter.
TEST_F(StaticServerTest, NulByteOnGetButNotOnPost) {
  auto get = Fetch(port_, "GET", "/x%00.css");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 400);
  EXPECT_EQ(get->body, "Are you a hacker?");
  EXPECT_FALSE(get->HasHeader("Access-Control-Allow-Origin"));

  auto post = Fetch(port_, "POST", "/x%00.css");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 200);
  EXPECT_EQ(post->body, "route for x%00.css");
}

// The step decides by path alone. A guard registered behind it sees a request only when no file
// matched, so whatever lies below admin/ in the served directory is public.
TEST_F(StaticServerTest, FilesBelowAdminNeedNoCredentials) {
  auto r = Fetch(port_, "GET", "/admin/secret.txt");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "served to anyone");
  EXPECT_EQ(r->Header("Content-Type"), "text/plain; charset=utf-8");
}

}  // namespace
}  // namespace http::static_files
