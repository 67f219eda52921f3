// The request context: reading the request, writing the response, rendering.
#include "lib/http/context.hpp"

#include <gtest/gtest.h>

#include "lib/http/testing.hpp"

namespace http {
namespace {

using testing::FakeExchange;

// The target is split at its first "?": the path keeps "%41", its letter case and its trailing
// slash, and the query loses only the "?". SetParam supplies the route parameter by hand, as "007"
// appears nowhere in the target, so Param is checked apart from route matching.
TEST(RequestContextTest, ReadsTheRequestAsBuilt) {
  FakeExchange ex(Method::Post, "/Admin/Tag/%41dd/?x=1&y=2", {{"X-Token", "abc"}}, "payload");
  ex.SetParam("id", "007");
  RequestContext& ctx = ex.Context();
  EXPECT_EQ(ctx.GetMethod(), Method::Post);
  EXPECT_EQ(ctx.MethodText(), "POST");
  EXPECT_EQ(ctx.Path(), "/Admin/Tag/%41dd/");
  EXPECT_EQ(ctx.Query(), "x=1&y=2");
  EXPECT_EQ(ctx.Header("x-token"), "abc");
  EXPECT_TRUE(ctx.HasHeader("X-TOKEN"));
  EXPECT_FALSE(ctx.HasHeader("Cookie"));
  EXPECT_EQ(ctx.Body(), "payload");
  EXPECT_EQ(ctx.Param("id"), "007");
  EXPECT_EQ(ctx.Param("other"), "");
  // A new exchange behaves like a request on a network thread. The Defer test below depends on
  // this, because deferring where MayBlock() is true fails the request.
  EXPECT_FALSE(ctx.MayBlock());
}

TEST(RequestContextTest, FormValueLooksInQueryThenBody) {
  struct Case {
    const char* target;
    const char* contentType;
    std::string body;
    const char* name;
    const char* want;
  };
  // The first part carries a filename, so it is a file and not a form value: looking up "file"
  // must end in the fallback. The value of "name" has a line break inside, which shows that only
  // the break directly before a boundary line ends a value.
  const std::string multipart =
      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n\r\nfile "
      "text\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nмульти\r\nчасть\r\n"
      "--XyZ--\r\n";
  constexpr const char* kForm = "application/x-www-form-urlencoded";
  // In the second row the query holds "name" with an empty value, which does not count, so the
  // lookup moves on to the body and decodes the six escaped bytes there to "имя". The row with
  // substr(0, 60) cuts the body inside the first part's Content-Disposition line, so no later
  // boundary is left and the body yields nothing.
  const Case cases[] = {
      {"/?name=from+query", kForm, "name=from-body", "name", "from query"},
      {"/?name=", kForm, "a=1&name=%D0%B8%D0%BC%D1%8F", "name", "имя"},
      {"/", "application/x-www-form-urlencoded; charset=UTF-8", "name=b%20c", "name", "b c"},
      {"/", "text/plain", "name=ignored", "name", "fallback"},
      {"/", "multipart/form-data; boundary=XyZ", multipart, "name", "мульти\r\nчасть"},
      {"/", "multipart/form-data; boundary=\"XyZ\"", multipart, "name", "мульти\r\nчасть"},
      {"/?file=", "multipart/form-data; boundary=XyZ", multipart, "file", "fallback"},
      {"/?other=1", "", "", "name", "fallback"},
      // A source with a broken escape anywhere holds no values: the next one counts.
      {"/?name=q&x=100%", kForm, "name=from-body", "name", "from-body"},
      {"/?name=%zz", kForm, "name=from-body", "name", "from-body"},
      {"/", kForm, "name=v&text=100%", "name", "fallback"},
      {"/?name=q", kForm, "text=%zz", "name", "q"},
      {"/", "multipart/form-data; boundary=XyZ", multipart.substr(0, 60), "name", "fallback"},
      {"/", "multipart/form-data", multipart, "name", "fallback"},
  };
  for (const Case& c : cases) {
    FakeExchange ex(Method::Post, c.target, {{"Content-Type", c.contentType}}, c.body);
    EXPECT_EQ(ex.Context().FormValue(c.name, "fallback"), c.want)
        << c.target << " " << c.contentType << " " << c.body;
  }
}

// Appending matches both the header name and the token without regard to letter case. "Origin"
// joins "Accept-Encoding" after a comma, the later "origin" counts as already present, and a
// header that did not exist starts with the token alone.
TEST(RequestContextTest, ResponseHeadersAndTokens) {
  FakeExchange ex(Method::Get, "/");
  RequestContext& ctx = ex.Context();
  ctx.SetHeader("Vary", "Accept-Encoding");
  ctx.AppendHeaderToken("vary", "Origin");
  ctx.AppendHeaderToken("Vary", "origin");
  ctx.AppendHeaderToken("X-New", "One");
  EXPECT_EQ(ex.Header("Vary"), "Accept-Encoding, Origin");
  EXPECT_EQ(ex.Header("X-New"), "One");
  ctx.SetHeader("vary", "Cookie");
  // Setting "vary" replaced the existing "Vary" instead of adding a second entry, so the two
  // headers are that one and "X-New".
  EXPECT_EQ(ex.Headers().size(), 2u);
  EXPECT_EQ(ex.Header("Vary"), "Cookie");
  ctx.RemoveHeader("VARY");
  EXPECT_FALSE(ex.HasHeader("Vary"));
  EXPECT_EQ(ctx.ResponseHeader("x-new"), "One");
}

// Redirect touches the status and Location only, so a body set earlier is still sent with the 302.
// A handler that wants an empty one has to clear it.
TEST(RequestContextTest, RedirectKeepsBodyAndResetClearsAll) {
  FakeExchange ex(Method::Post, "/admin/tag/add");
  RequestContext& ctx = ex.Context();
  ctx.SetBody("kept");
  ASSERT_TRUE(ctx.Redirect("/admin/tag?x=1"));
  EXPECT_EQ(ex.Status(), 302);
  EXPECT_EQ(ex.Header("Location"), "/admin/tag?x=1");
  EXPECT_EQ(ex.Body(), "kept");
  ctx.ResetResponse();
  EXPECT_EQ(ex.Status(), 200);
  EXPECT_TRUE(ex.Headers().empty());
  EXPECT_EQ(ex.Body(), "");
}

TEST(RequestContextTest, SharedBodyIsSentUntilReplaced) {
  FakeExchange ex(Method::Get, "/style.css");
  RequestContext& ctx = ex.Context();
  auto file = std::make_shared<const std::string>("body{}");
  ctx.SetSharedBody(file);
  EXPECT_EQ(ctx.ResponseBody().data(), file->data());  // not copied
  ctx.SetBody("own");
  EXPECT_EQ(ex.Body(), "own");
  ctx.SetSharedBody(file);
  ctx.ResetResponse();
  EXPECT_EQ(ex.Body(), "");
  // The count drops to one only if the reset released the response's reference, leaving the local
  // pointer as sole owner. A leftover reference would keep a cached file in memory after its
  // answer.
  EXPECT_EQ(file.use_count(), 1);
}

TEST(RequestContextTest, FailedRenderLeavesTheResponseAlone) {
  FakeExchange ex(Method::Get, "/");
  RequestContext& ctx = ex.Context();
  // The status differs from the default 200 so that a failed Render that reset the response would
  // be noticed, not just one that wrote to it.
  ctx.SetStatus(201);
  ctx.SetBody("before");
  auto r = ctx.Render("page", view::MakeViewData({}), "_layout");
  EXPECT_FALSE(r);
  EXPECT_EQ(ex.Status(), 201);
  EXPECT_EQ(ex.Body(), "before");
  EXPECT_FALSE(ex.HasHeader("Content-Type"));
}

// A second SetLocal under the same key replaces the value. Unlike header names, keys are compared
// with letter case, so "Username" finds nothing.
TEST(RequestContextTest, LocalsAreExactKeys) {
  FakeExchange ex(Method::Get, "/");
  ex.Context().SetLocal("username", "admin");
  ex.Context().SetLocal("username", "root");
  EXPECT_EQ(ex.Local("username"), "root");
  EXPECT_EQ(ex.Local("Username"), "");
}

TEST(RequestContextTest, DeferMarksTheRequestAndSucceeds) {
  FakeExchange ex(Method::Get, "/");
  EXPECT_FALSE(ex.Deferred());
  error::Result<void> handled = ex.Context().Defer();
  EXPECT_TRUE(handled.has_value());
  EXPECT_TRUE(ex.Deferred());

  // The conversion to a step's result gets its own exchange, since the mark left on the first one
  // would make the last check pass by itself.
  FakeExchange step(Method::Get, "/");
  error::Result<Flow> flow = step.Context().Defer();
  ASSERT_TRUE(flow.has_value());
  EXPECT_TRUE(step.Deferred());
}

}  // namespace
}  // namespace http
