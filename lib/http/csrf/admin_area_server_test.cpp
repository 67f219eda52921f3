// The admin-area chain (basic auth, same-origin check, framing denial, metrics page) over loopback
// sockets.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/json.hpp>
#include <string>

#include "lib/http/app.hpp"
#include "lib/http/basic_auth.hpp"
#include "lib/http/cors.hpp"
#include "lib/http/csrf/csrf.hpp"
#include "lib/http/metrics/metrics.hpp"
#include "lib/http/set_headers.hpp"
#include "tests/support/http_client.hpp"

namespace http::csrf {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// "admin:s3cret" in Base64.
constexpr const char* kCredentials = "Basic YWRtaW46czNjcmV0";

// Each test gets a fresh App on a real loopback socket, so both counters start at zero. errors_
// counts failures that reached the error handler and changes_ counts POSTs that reached the tag
// handler; together they tell an answer written by a step from one that went further. They are
// atomic because server threads raise them while the test thread reads them.
class AdminAreaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Config config;
    config.networkThreads = 2;
    config.blockingThreads = 1;
    config.errorHandler = [this](RequestContext& ctx,
                                 const error::Error& e) -> error::Result<void> {
      ++errors_;
      ctx.SetStatus(e.IsHttp() ? e.Status() : 500);
      ctx.SetBody("error page: " + e.Message());
      return {};
    };
    app_ = std::make_unique<App>(std::move(config));
    // The CORS step covers the whole site but exempts "/admin", which is why the tests below
    // expect no CORS header and no 204 there.
    app_->Use("/", MethodSet::All(), Cors("/admin"), Reads::HeadOnly);
    app_->UseRecovery("/", MethodSet::All());
    // This step comes before the two that can stop the chain, so a 401 or 403 already carries its
    // headers. Placed after them, it would not run for a refused request.
    app_->Use("/admin", MethodSet::All(),
              SetHeaders({{"X-Frame-Options", "DENY"}, {"Cache-Control", "no-store"}}),
              Reads::HeadOnly);
    // The login comes before the origin check, so a cross-site request without credentials gets
    // 401 and not 403.
    app_->Use("/admin", MethodSet::All(), BasicAuth({{"admin", "s3cret"}}), Reads::HeadOnly);
    app_->Use("/admin", MethodSet::All(), SameOrigin(Site()), Reads::HeadOnly);
    // The application's background work and the page handler share this one collector, so the page
    // reads what the background side gathers.
    auto collector = std::make_shared<metrics::Collector>(std::chrono::hours(1));
    app_->AddBackground(collector);
    app_->Add(kGetHead, "/admin/metrics", metrics::Page(collector));
    app_->Add(kGetHead, "/admin", [](RequestContext& ctx) -> error::Result<void> {
      ctx.SetBody("article list");
      return {};
    });
    // The route takes all methods, but only a POST counts as a change. A request that gets this
    // far is answered with 302, which the tests use as the sign that it passed the guards.
    app_->Add(MethodSet::All(), "/admin/tag/add",
              [this](RequestContext& ctx) -> error::Result<void> {
                if (ctx.GetMethod() == Method::Post) ++changes_;
                return ctx.Redirect("/admin/tag");
              });
    // The address leaves the port out, and Start returns the one in use. The Host header and the
    // foreign origins in the tests are built from it, so they must be made after this call.
    auto port = app_->Start("127.0.0.1:");
    ASSERT_TRUE(port.has_value()) << port.error().Message();
    port_ = *port;
    host_ = "127.0.0.1:" + std::to_string(port_);
  }

  // The site's own origin, as its setting would name it.
  static std::string Site() { return "http://admin.example"; }

  // The headers are taken by value, so the additions here do not leak into the caller's table.
  // They go after the caller's own, which keeps headers.front() in the tests pointing at the entry
  // under test.
  std::optional<testsupport::HttpResponse> Post(Headers headers, bool authorised = true) {
    headers.emplace_back("Host", host_);
    headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    if (authorised) headers.emplace_back("Authorization", kCredentials);
    return testsupport::Fetch(port_, "POST", "/admin/tag/add", headers, "title=x&url=x");
  }

  std::unique_ptr<App> app_;
  std::atomic<int> errors_{0};
  std::atomic<int> changes_{0};
  int port_ = 0;
  std::string host_;
};

TEST_F(AdminAreaTest, CrossSiteFormPostsAreRefused) {
  const std::string otherSite = "http://127.0.0.2:" + std::to_string(port_);
  // "same-site" is refused like "cross-site", because a sibling host is still another origin.
  // "null" has no "://" and cannot be parsed. The last entry names the right origin twice and
  // fails on the count alone, before any comparison.
  const Headers refused[] = {
      // What a browser sends for a form on another site.
      {{"Origin", otherSite}, {"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "navigate"}},
      {{"Sec-Fetch-Site", "same-site"}},
      // Browsers without Fetch Metadata still send Origin on a POST.
      {{"Origin", otherSite}},
      {{"Origin", "http://127.0.0.1:1"}},
      {{"Origin", "null"}},
      // The origin the Host header names is not the site's own.
      {{"Origin", "http://" + host_}},
      {{"Origin", Site()}, {"Origin", Site()}},
  };
  for (const Headers& headers : refused) {
    auto r = Post(headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403) << headers.front().second;
    EXPECT_EQ(r->Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r->Header("Cache-Control"), "no-store");
  }
  // No change means that the step stopped each request ahead of the handler. No error means that
  // the 403 was written as an ordinary answer and did not pass through the error handler.
  EXPECT_EQ(changes_.load(), 0);
  EXPECT_EQ(errors_.load(), 0);

  // Without credentials the basic-auth step answers first.
  auto anonymous = Post({{"Sec-Fetch-Site", "cross-site"}}, false);
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 401);
}

TEST_F(AdminAreaTest, TheAdminsOwnFormsAndNonBrowsersPass) {
  const Headers passed[] = {
      {{"Origin", Site()}, {"Sec-Fetch-Site", "same-origin"}},
      {{"Sec-Fetch-Site", "none"}},
      {{"Origin", Site()}},
      {{"Origin", "HTTP://Admin.Example:80"}},
      {},
  };
  for (const Headers& headers : passed) {
    auto r = Post(headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(r->Header("Location"), "/admin/tag");
  }
  // One change for each of the five entries proves that the handler really ran, which the 302 by
  // itself would only suggest.
  EXPECT_EQ(changes_.load(), 5);
}

// Whatever the area answers carries the area's headers and no CORS headers;
// an OPTIONS request without credentials meets the login like any other.
TEST_F(AdminAreaTest, AdminAnswersCarryTheAreasHeadersOnly) {
  const Headers login = {{"Authorization", kCredentials}};
  struct Case {
    const char* method;
    const char* target;
    Headers headers;
    int status;
  };
  // The last row has no route, yet its 404 must carry the area's headers too, so steps have to run
  // for unmatched paths. The OPTIONS rows send no credentials and get 401, where the CORS step
  // would have answered 204.
  const Case cases[] = {
      {"GET", "/admin", login, 200},
      {"GET", "/admin/metrics", login, 200},
      {"GET", "/admin", {}, 401},
      {"OPTIONS", "/admin", {}, 401},
      {"OPTIONS", "/admin/tag/add", {{"Access-Control-Request-Method", "POST"}}, 401},
      {"GET", "/admin/nothing/here", login, 404},
  };
  for (const Case& c : cases) {
    auto r = testsupport::Fetch(port_, c.method, c.target, c.headers);
    ASSERT_TRUE(r) << c.method << " " << c.target;
    EXPECT_EQ(r->status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r->Header("X-Frame-Options"), "DENY") << c.method << " " << c.target;
    EXPECT_EQ(r->Header("Cache-Control"), "no-store") << c.method << " " << c.target;
    // "Vary" is in the list because CorsStep adds it for every method, so its presence would
    // reveal that the exemption did not work.
    for (const char* cors :
         {"Access-Control-Allow-Origin", "Access-Control-Allow-Methods", "Vary"}) {
      EXPECT_FALSE(r->HasHeader(cors)) << c.method << " " << c.target << ": " << cors;
    }
  }
}

TEST_F(AdminAreaTest, MetricsJsonHtmlAndOnlyGet) {
  const Headers json = {{"Authorization", kCredentials}, {"Accept", "application/json"}};
  auto r = testsupport::Fetch(port_, "GET", "/admin/metrics", json);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->Header("Content-Type"), "application/json");
  // The keys in their fixed order, whatever the figures are.
  const boost::json::value parsed = boost::json::parse(r->body);
  // Only the names go into the string, as group{key,key,}, so changing figures cannot break the
  // comparison. Boost.JSON objects iterate in insertion order, so a reordered key in the answer
  // does break it.
  std::string shape;
  for (const auto& [group, figures] : parsed.as_object()) {
    shape += std::string(group) + "{";
    for (const auto& figure : figures.as_object()) shape += std::string(figure.key()) + ",";
    shape += "}";
  }
  EXPECT_EQ(shape, "pid{cpu,ram,conns,}os{cpu,ram,total_ram,load_avg,conns,}");

  // Here "application/json" is only one item of the Accept list, and the page answers with HTML.
  // JSON was returned above, where it was the whole value.
  auto html = testsupport::Fetch(
      port_, "GET", "/admin/metrics",
      {{"Authorization", kCredentials}, {"Accept", "application/json, text/plain"}});
  ASSERT_TRUE(html);
  EXPECT_EQ(html->Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(html->body, metrics::PageHtml({}));

  testsupport::HttpClient client(port_);
  auto head = client.RoundTrip(testsupport::BuildRequest("HEAD", "/admin/metrics", json), true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 405);
  // The 405 arrived as a failure and went through the error handler, the only one in this test so
  // far. The 401 below is expected from the login step.
  EXPECT_EQ(errors_.load(), 1);

  auto anonymous =
      testsupport::Fetch(port_, "GET", "/admin/metrics", {{"Accept", "application/json"}});
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 401);
}

}  // namespace
}  // namespace http::csrf
