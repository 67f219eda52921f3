// The metrics page: JSON for exact Accept, the HTML page otherwise, GET only.
#include "lib/http/metrics/metrics.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <memory>
#include <string>

#include "lib/http/testing.hpp"

namespace http::metrics {
namespace {

using http::testing::FakeExchange;

class MetricsPageTest : public ::testing::Test {
 protected:
  // The interval of an hour keeps periodic sampling out of these tests; the sample taken at
  // construction is enough for them.
  Handler page_ = Page(std::make_shared<const Collector>(std::chrono::hours(1)));
};

TEST_F(MetricsPageTest, OnlyGet) {
  // The JSON Accept value is sent along to show that the method is checked before the header is
  // looked at.
  for (Method m : {Method::Head, Method::Post, Method::Delete}) {
    FakeExchange ex(m, "/admin/metrics", {{"Accept", "application/json"}});
    auto result = page_(ex.Context());
    ASSERT_FALSE(result.has_value()) << MethodName(m);
    EXPECT_EQ(result.error().Status(), 405);
    EXPECT_EQ(result.error().Message(), "Method Not Allowed");
    // The refusal travels in the returned error alone; the handler itself writes no body.
    EXPECT_EQ(ex.Body(), "");
  }
}

TEST_F(MetricsPageTest, JsonOnlyForTheExactAcceptValue) {
  FakeExchange ex(Method::Get, "/admin/metrics", {{"Accept", "application/json"}});
  ASSERT_TRUE(page_(ex.Context()).has_value());
  EXPECT_EQ(ex.Status(), 200);
  EXPECT_EQ(ex.Header("Content-Type"), "application/json");
  const boost::json::object json = boost::json::parse(ex.Body()).as_object();
  // boost::json::object iterates in insertion order, so the keys collected here also prove their
  // order in the text.
  std::vector<std::string> keys;
  for (const auto& [group, figures] : json) {
    for (const auto& figure : figures.as_object()) {
      keys.push_back(std::string(group) + "." + std::string(figure.key()));
      EXPECT_TRUE(figure.value().is_number());
    }
  }
  const std::vector<std::string> expected = {"pid.cpu", "pid.ram",      "pid.conns",   "os.cpu",
                                             "os.ram",  "os.total_ram", "os.load_avg", "os.conns"};
  EXPECT_EQ(keys, expected);

  // Near misses of the exact value: a list that starts with it, another case, a trailing blank,
  // other types and an empty value.
  for (const char* accept : {"application/json, text/plain", "Application/JSON",
                             "application/json ", "text/html", "*/*", ""}) {
    FakeExchange html(Method::Get, "/admin/metrics", {{"Accept", accept}});
    ASSERT_TRUE(page_(html.Context()).has_value());
    EXPECT_EQ(html.Status(), 200) << accept;
    EXPECT_EQ(html.Header("Content-Type"), "text/html; charset=utf-8") << accept;
    // The fixture gave no texts or assets, so the page must equal one built from the defaults.
    EXPECT_EQ(html.Body(), PageHtml({})) << accept;
  }
}

// The page loads its script and style sheet and nothing else, and holds no
// script or style of its own, so a policy of 'self' runs it.
TEST(MetricsPageHtml, LoadsItsOwnScriptAndStyleAndHoldsNeither) {
  // The addresses hold no character that needs escaping, so they can be looked for word for word.
  const std::string page(PageHtml({}, {.script = "/s.js?v=3", .style = "/s.css?v=3"}));
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>"));
  EXPECT_NE(page.find(R"(<script src="/s.js?v=3" defer></script>)"), std::string::npos);
  EXPECT_NE(page.find(R"(<link rel="stylesheet" href="/s.css?v=3">)"), std::string::npos);
  // The first and the last match are at the same place, so there is exactly one script element.
  EXPECT_EQ(page.find("<script"), page.rfind("<script"));
  // Marks of inline styles, inline handlers and foreign origins; a policy of 'self' would block
  // what they stand for.
  for (const char* inline_ : {"<style", "style=", "onload=", "onclick=", "javascript:", "http:",
                              "https:", "//cdn", "@import", "url("}) {
    EXPECT_EQ(page.find(inline_), std::string::npos) << inline_;
  }
  int canvases = 0;
  // The blank after the tag name keeps the closing tags out of the count, and at + 1 moves the
  // search past the match just counted.
  for (std::size_t at = page.find("<canvas "); at != std::string::npos;
       at = page.find("<canvas ", at + 1))
    ++canvases;
  EXPECT_EQ(canvases, 4);
}

TEST(MetricsPageHtml, TextsAreEscapedWhereThePagePutsThem) {
  PageTexts texts;
  // The title is used twice, in <title> and in <h1>, and both places are checked below.
  texts.title = "<b>\"A&B\"</b>";
  texts.process = "a\"b'c</script>";
  // A bare quote here would end the data-byte-units attribute early, so the joined units must be
  // escaped too.
  texts.byteUnits[0] = "\"";
  // The ampersand and the quotes show that asset addresses are escaped just like the texts.
  const std::string page = PageHtml(texts, {.script = "/x.js?a=1&b=\"2\""});
  EXPECT_NE(page.find("<title>&lt;b&gt;&#34;A&amp;B&#34;&lt;/b&gt;</title>"), std::string::npos);
  EXPECT_NE(page.find("<h1>&lt;b&gt;&#34;A&amp;B&#34;&lt;/b&gt;</h1>"), std::string::npos);
  EXPECT_NE(page.find(R"(data-process="a&#34;b&#39;c&lt;/script&gt;")"), std::string::npos);
  EXPECT_NE(page.find(R"(data-byte-units="&#34; KB MB GB TB")"), std::string::npos);
  EXPECT_NE(page.find(R"(<script src="/x.js?a=1&amp;b=&#34;2&#34;" defer>)"), std::string::npos);
  // The only end of a script is that of the one script element.
  EXPECT_EQ(page.find("</script>"), page.rfind("</script>"));
}

}  // namespace
}  // namespace http::metrics
