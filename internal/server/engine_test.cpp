// The template functions of the blog, called from templates as the pages call them.
#include "internal/server/engine.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "internal/services/env/env.hpp"
#include "lib/view/template_dir_testing.hpp"

namespace {

using view::testing::TemplateDir;

// Calls the template functions the way pages do: the fixture writes small templates into a
// directory, registers the functions, loads the engine and compares what it renders. A failed
// render becomes text, so wrong arguments are checked by the same comparison as good output. Some
// tests also call gridsep and dateTimeValue directly, and the last one builds its engine through
// initEngine.
class TemplateFunctionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("version.html", "<link href=\"/css/site.css?v={{ version() }}\">");
    dir_.Write("ga.html", "{% if ga() %}counter{% else %}none{% endif %}");
    dir_.Write("gridsep.html", "{{ gridsep(i, l) }}");
    dir_.Write("grid.html",
               "{% for x in items %}{{ x }}{% if gridsep(loop.index0, loop.length) %}|{% endif "
               "%}{% endfor %}");
    dir_.Write("noescape.html",
               "<h1>{{ noescape(pageTitle) }}</h1><p title=\"{{ noescape(pageTitle) }}\"></p>");
    dir_.Write("now.html", "{{ now().Year }}");
    dir_.Write("escapebr.html", "<h1>{{ escapebr(pageTitle) }}</h1>");
    dir_.Write("bad_gridsep.html", "{{ gridsep(\"1\", 2) }}");
    server::registerTemplateFunctions(engine_, env_);
    auto loaded = engine_.Load();
    // A fatal failure in SetUp keeps the test body from running on an engine without templates.
    ASSERT_TRUE(loaded) << loaded.error().Message();
  }

  std::string Render(std::string_view name, view::Map data = {}) {
    return RenderWith(engine_, name, std::move(data));
  }
  static std::string RenderWith(const view::Engine& engine, std::string_view name,
                                view::Map data = {}) {
    std::string out;
    auto r = engine.Render(out, name, view::MakeViewData(std::move(data)), "");
    return r ? out : "error: " + r.error().Message();
  }

  TemplateDir dir_;
  std::shared_ptr<interfaces::IEnv> env_ = std::make_shared<env::env>(env::Settings{});
  // Declared after dir_, whose path it takes on construction.
  view::Engine engine_{dir_.String(), ".html"};
};

TEST_F(TemplateFunctionsTest, GridsepBreaksAfterEveryThirdItemButTheLast) {
  struct Case {
    std::int64_t i, l;
    bool want;
  };
  // For {2, 10} the next position 3 is divisible by 3 and is not the length; for {2, 3} it is the
  // length, so no break. {-1, 5} gives 0, which is divisible too, and INT64_MAX is turned away
  // before 1 is added.
  const Case cases[] = {{2, 10, true}, {2, 3, false}, {5, 7, true},
                        {0, 1, false}, {1, 5, false}, {8, 9, false},
                        {8, 10, true}, {-1, 5, true}, {INT64_MAX, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.i) + ", " + std::to_string(c.l));
    EXPECT_EQ(server::gridsep(c.i, c.l), c.want);
    view::Map data;
    data.emplace("i", c.i);
    data.emplace("l", c.l);
    EXPECT_EQ(Render("gridsep", std::move(data)), c.want ? "true" : "false");
  }
  auto items = [](int count) {
    view::List list;
    for (int k = 1; k <= count; ++k) list.emplace_back(std::int64_t{k});
    view::Map data;
    data.emplace("items", std::move(list));
    return data;
  };
  // Breaks follow items 3 and 6; with six items the second would come after the last one and is
  // left out.
  EXPECT_EQ(Render("grid", items(7)), "123|456|7");
  EXPECT_EQ(Render("grid", items(6)), "123|456");
  // A string of digits is not taken as an integer, and the error names the template and the line.
  EXPECT_EQ(Render("bad_gridsep"),
            "error: template: bad_gridsep:1: error calling gridsep: gridsep takes two integers");
}

TEST_F(TemplateFunctionsTest, VersionAndGaReadTheSettings) {
  EXPECT_EQ(Render("version"), "<link href=\"/css/site.css?v=\">");
  EXPECT_EQ(Render("ga"), "none");
  // A second engine on the same templates: each registration keeps its own settings.
  view::Engine configured(dir_.String(), ".html");
  server::registerTemplateFunctions(configured, std::make_shared<env::env>(env::Settings{
                                                    .staticVersion = "1.2.3", .gaEnabled = true}));
  ASSERT_TRUE(configured.Load());
  EXPECT_EQ(RenderWith(configured, "version"), "<link href=\"/css/site.css?v=1.2.3\">");
  EXPECT_EQ(RenderWith(configured, "ga"), "counter");
}

TEST_F(TemplateFunctionsTest, NoescapeIsRawOnlyInText) {
  // The same call gives markup in element text but is escaped inside the attribute.
  EXPECT_EQ(Render("noescape", {{"pageTitle", "Статьи<br>о C++"}}),
            "<h1>Статьи<br>о C++</h1><p title=\"Статьи&lt;br&gt;о C++\"></p>");
}

TEST_F(TemplateFunctionsTest, EscapebrKeepsOnlyTheLineBreakMarkerAsHtml) {
  struct Case {
    std::string title, want;
  };
  // Only the exact characters "<br>" pass: the self-closed, upper-case and unfinished forms are
  // escaped, and text that already holds entities has its ampersands escaped again.
  const Case cases[] = {
      {"Статья<br>Шаблоны vector<int> & <script>alert(1)</script>",
       "<h1>Статья<br>Шаблоны vector&lt;int&gt; &amp; &lt;script&gt;alert(1)&lt;/script&gt;</h1>"},
      {"Тег<br><br/>\"'<BR>", "<h1>Тег<br>&lt;br/&gt;&#34;&#39;&lt;BR&gt;</h1>"},
      {"&lt;br&gt;<br", "<h1>&amp;lt;br&amp;gt;&lt;br</h1>"},
      {"", "<h1></h1>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(Render("escapebr", {{"pageTitle", c.title}}), c.want);
  }
}

TEST_F(TemplateFunctionsTest, NowIsTheLocalDateTime) {
  auto year = [] {
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    return std::to_string(local.tm_year + 1900);
  };
  // The year is taken on both sides of the render, as it may change in between at New Year.
  const std::string before = year();
  const std::string got = Render("now");
  EXPECT_TRUE(got == before || got == year()) << got;

  std::tm tm{};
  // std::tm counts years from 1900, and months and days of the year from 0: January's 31 days and
  // 29 of February make the 60th day, stored as 59.
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 1;
  tm.tm_mday = 29;
  tm.tm_hour = 7;
  tm.tm_min = 5;
  tm.tm_sec = 9;
  tm.tm_wday = 4;
  tm.tm_yday = 59;
  const view::Value v = server::dateTimeValue(tm);
  const view::Map& m = *v.AsMap();
  EXPECT_EQ(*m.at("Year").AsInt(), 2024);
  EXPECT_EQ(*m.at("Month").AsInt(), 2);
  EXPECT_EQ(*m.at("Day").AsInt(), 29);
  EXPECT_EQ(*m.at("Weekday").AsInt(), 4);
  EXPECT_EQ(*m.at("YearDay").AsInt(), 60);
  EXPECT_EQ(*m.at("DateTime").AsString(), "2024-02-29 07:05:09");
}

TEST(InitEngineTest, LoadsFromTheTemplatesDirectoryRelativeToTheWorkingDirectory) {
  TemplateDir root;
  root.Write("internal/templates/index.html", "v{{ version() }}");
  root.Write("internal/templates/admin/tag_edit.html", "{{ embed() }}");
  std::filesystem::create_directories(root.Path() / "cmd/app");
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(root.Path() / "cmd/app");
  auto engine = server::initEngine(std::make_shared<env::env>(env::Settings{.staticVersion = "7"}));
  auto loaded = engine->Load();
  // The working directory belongs to the whole process, so it is put back before the first
  // assertion, which could leave the test early.
  std::filesystem::current_path(previous);
  ASSERT_TRUE(loaded) << loaded.error().Message();
  std::string out;
  ASSERT_TRUE(engine->Render(out, "index", view::MakeViewData({}), ""));
  EXPECT_EQ(out, "v7");
  out.clear();
  ASSERT_TRUE(engine->Render(out, "admin/tag_edit", view::MakeViewData({}), ""));
  EXPECT_EQ(out, "layout called unexpectedly.");
}

}  // namespace
