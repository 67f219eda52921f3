// The static-file step without sockets: files, directories, misses, 304.
#include "lib/http/static/static.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "lib/http/representation/http_date.hpp"
#include "lib/http/static/test_directory.hpp"
#include "lib/http/testing.hpp"

namespace http::static_files {
namespace {

using http::testing::FakeExchange;

// Calls FileServer::Serve directly on fake requests and checks the flow, status, body and headers
// it leaves behind. The fixture writes a small tree with one fixed modification time, and Run puts
// an exchange through the server and collects the outcome; headers are read from the exchange
// afterwards. Flow::Stop means the step answered, Flow::Next that it reset the response and left
// the request to later steps.
constexpr std::time_t kModified = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

class StaticStepTest : public ::testing::Test {
 protected:
  StaticStepTest() {
    dir_.Write("style.css", "body{color:red}", kModified);
    dir_.Write("index.html", "<!doctype html><p>top</p>", kModified);
    dir_.Write("admin/logo.svg", "<svg/>", kModified);
    dir_.Write("docs/index.html", "<p>docs</p>", kModified);
    // Has no extension, so its type can only come from its bytes, which are the PNG signature.
    dir_.Write("blob", "\x89PNG\r\n\x1a\n", kModified);
    std::filesystem::create_directory(dir_.Root() / "empty");
    // Beside the served directory, never reachable through it.
    testing::TestDirectory::WriteAt(dir_.Base() / "secret.txt", "top secret");
    // The name starts with that of the served directory, "web": a plain string prefix test on
    // paths would take it for a file inside.
    testing::TestDirectory::WriteAt(dir_.Base() / "web-private" / "key", "private");
  }

  struct Outcome {
    Flow flow;
    int status;
    std::string body;
  };
  // An error from Serve is recorded as a failure and then stands as Flow::Stop, so the caller can
  // still go on with its checks.
  Outcome Run(FakeExchange& ex) {
    auto flow = server_->Serve(ex.Context());
    EXPECT_TRUE(flow.has_value());
    return {flow.value_or(Flow::Stop), ex.Status(), std::string(ex.Body())};
  }

  testing::TestDirectory dir_;
  // Initialised before the constructor body writes the files, which works because files are read
  // on request.
  std::unique_ptr<FileServer> server_ = std::make_unique<FileServer>(dir_.Root().string());
};

TEST_F(StaticStepTest, ServesAFileWithTypeAndDate) {
  FakeExchange ex(Method::Get, "/style.css?v=3", {{"Range", "bytes=0-3"}});
  const Outcome out = Run(ex);
  EXPECT_EQ(out.flow, Flow::Stop);
  EXPECT_EQ(out.status, 200);
  // The whole file, whatever Range says; nothing else is added.
  EXPECT_EQ(out.body, "body{color:red}");
  // Asked for with its version, so it may be kept for a year.
  const FakeExchange::HeaderList expected = {
      {"ETag", representation::Variants::Of("body{color:red}", false).Identity().etag},
      {"Cache-Control", "public, max-age=31536000, immutable"},
      {"Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT"},
      {"Content-Type", "text/css; charset=utf-8"}};
  // Compared whole and in order, so an extra header such as Vary or Accept-Ranges fails here too.
  EXPECT_EQ(ex.Headers(), expected);
}

TEST_F(StaticStepTest, ResolvesIndexesAndSniffs) {
  const std::pair<const char*, const char*> cases[] = {
      {"/", "<!doctype html><p>top</p>"},
      {"/index.html", "<!doctype html><p>top</p>"},
      {"/docs", "<p>docs</p>"},
      {"/docs/", "<p>docs</p>"},
      {"/DOCS/../docs//./", "<p>docs</p>"},
      {"/admin/logo.svg", "<svg/>"},
      {"/%73tyle.css", "body{color:red}"},
  };
  for (const auto& [target, body] : cases) {
    FakeExchange ex(Method::Get, target);
    const Outcome out = Run(ex);
    // "/DOCS" is another name on a case-sensitive file system.
    if (std::string_view(target).starts_with("/DOCS")) {
      // "DOCS" is cancelled by the ".." during normalisation, before any lookup, so it need not
      // exist: the path becomes that of docs.
      EXPECT_EQ(out.flow, Flow::Stop) << target;
    }
    EXPECT_EQ(out.body, body) << target;
  }
  FakeExchange png(Method::Head, "/blob");
  Run(png);
  EXPECT_EQ(png.Header("Content-Type"), "image/png");
}

TEST_F(StaticStepTest, AnythingButAFilePassesOnWithTheResponseReset) {
  for (const char* target : {"/article/some-article", "/empty", "/empty/", "/nothing.css",
                             "/style.css/more", "/DOCS/index.html"}) {
    FakeExchange ex(Method::Get, target);
    // Leftovers of an earlier step. After the reset the status reads 200, which is the default and
    // not a sign that a file was found.
    ex.Context().SetStatus(418);
    ex.Context().SetHeader("X-Leftover", "1");
    ex.Context().SetBody("leftover");
    const Outcome out = Run(ex);
    EXPECT_EQ(out.flow, Flow::Next) << target;
    EXPECT_EQ(out.status, 200) << target;
    EXPECT_EQ(out.body, "") << target;
    EXPECT_TRUE(ex.Headers().empty()) << target;
  }
}

// Climbing is treated like a missing file, not as an error: the 400 is kept for NUL bytes.
TEST_F(StaticStepTest, NeverLeavesTheDirectory) {
  for (const char* target :
       {"/../secret.txt", "/../../../../etc/passwd", "/%2e%2e/secret.txt", "/%2E%2E/secret.txt",
        "/..%2fsecret.txt", "/docs/..%2f..%2fsecret.txt", "/..\\secret.txt", "/%2e%2e%5csecret.txt",
        "/%252e%252e/secret.txt", "/%c0%ae%c0%ae/secret.txt", "/.%2e/secret.txt",
        "/../web-private/key", "/%2e%2e/web-private/key", "/..;/secret.txt"}) {
    FakeExchange ex(Method::Get, target);
    const Outcome out = Run(ex);
    EXPECT_EQ(out.flow, Flow::Next) << target;
    EXPECT_EQ(out.body, "") << target;
  }
}

TEST_F(StaticStepTest, NulByteIsRefused) {
  // The NUL counts even in a segment that a following ".." would drop, and for a file that does
  // not exist, since Serve refuses the path before it asks the cache.
  for (const char* target :
       {"/%00", "/style.css%00.html", "/docs/%00/../index.html", "/missing%00"}) {
    FakeExchange ex(Method::Get, target);
    const Outcome out = Run(ex);
    EXPECT_EQ(out.flow, Flow::Stop) << target;
    EXPECT_EQ(out.status, 400) << target;
    EXPECT_EQ(out.body, "Are you a hacker?") << target;
  }
}

TEST_F(StaticStepTest, IfModifiedSince) {
  // An equal or later date gives 304, and one second earlier gives 200. The third is the older RFC
  // 850 form of the same moment, with a two-digit year; a date that cannot be parsed is ignored.
  const struct {
    std::string header;
    int status;
  } cases[] = {
      {representation::FormatHttpDate(kModified), 304},
      {representation::FormatHttpDate(kModified + 3600), 304},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 304},
      {representation::FormatHttpDate(kModified - 1), 200},
      {"not a date", 200},
  };
  for (const auto& c : cases) {
    FakeExchange ex(Method::Get, "/style.css", {{"If-Modified-Since", c.header}});
    const Outcome out = Run(ex);
    EXPECT_EQ(out.flow, Flow::Stop) << c.header;
    EXPECT_EQ(out.status, c.status) << c.header;
    EXPECT_EQ(out.body.empty(), c.status == 304) << c.header;
    EXPECT_EQ(ex.Header("Last-Modified"), "Sun, 06 Nov 1994 08:49:37 GMT") << c.header;
  }
}

TEST_F(StaticStepTest, TheDirectoryIsMadeAbsoluteOnce) {
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir_.Base());
  // Resolved against Base() at construction, with the dot parts and the trailing slash removed.
  // Had it stayed relative, the move to "/" below would make it look for "/web".
  FileServer relative("./web/../web/");
  std::filesystem::current_path("/");
  EXPECT_EQ(relative.Root(), dir_.Root().string());
  FakeExchange ex(Method::Get, "/style.css");
  auto flow = relative.Serve(ex.Context());
  // Restored before the ASSERT, which may leave the test early: the working directory belongs to
  // the whole process.
  std::filesystem::current_path(before);
  ASSERT_TRUE(flow.has_value());
  EXPECT_EQ(ex.Body(), "body{color:red}");
}

TEST_F(StaticStepTest, StepSharesOneCache) {
  Middleware step = Step(std::make_shared<const FileServer>(dir_.Root().string()));
  Middleware copy = step;
  FakeExchange first(Method::Get, "/style.css");
  ASSERT_EQ(step(first.Context()).value_or(Flow::Next), Flow::Stop);
  // Same modification time but new content. The copied step still answers with the old text
  // because both copies hold the same FileServer and so the same cached entry; a cache of its own
  // would have read "changed".
  dir_.Write("style.css", "changed", kModified);
  FakeExchange second(Method::Get, "/style.css");
  ASSERT_EQ(copy(second.Context()).value_or(Flow::Next), Flow::Stop);
  EXPECT_EQ(second.Body(), "body{color:red}");
}

}  // namespace
}  // namespace http::static_files
