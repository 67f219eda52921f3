// Loading a template tree and rendering pages in layouts, with the failures
// of both, and concurrent renders of one view data.
#include "lib/view/engine.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "lib/view/template_dir_testing.hpp"

namespace {

using view::testing::TemplateDir;

// Folds both outcomes into one string, so a test can compare a page or a failure with a single
// EXPECT_EQ. On failure the partial page in the buffer is dropped and only the message is
// returned, behind a prefix that tells it from a page. Without a data argument the templates see
// empty view data.
std::string RenderOrError(const view::Engine& engine, std::string_view name,
                          std::string_view layout,
                          const view::ViewData& data = view::MakeViewData({})) {
  std::string out;
  auto r = engine.Render(out, name, data, layout);
  return r ? out : "error: " + r.error().Message();
}

TEST(EngineLoadTest, NamesComeFromRelativePathsWithoutTheExtension) {
  TemplateDir dir;
  dir.Write("_layout.html", "L");
  dir.Write("admin/tag_edit.html", "edit");
  dir.Write("admin/deeper/x.html", "x");
  // This file and the .bak file below hold an unclosed insertion, so Load would fail if either
  // were parsed. Its success shows that both were passed over.
  dir.Write("notes.txt", "{{ broken");
  dir.Write("index.html.bak", "{{ broken");
  view::Engine engine(dir.String(), ".html");
  ASSERT_TRUE(engine.Load());
  EXPECT_EQ(RenderOrError(engine, "_layout", ""), "L");
  EXPECT_EQ(RenderOrError(engine, "admin/tag_edit", ""), "edit");
  EXPECT_EQ(RenderOrError(engine, "admin/deeper/x", ""), "x");
  EXPECT_EQ(RenderOrError(engine, "notes", ""), "error: render: template notes does not exist");
}

TEST(EngineLoadTest, FirstFailureStopsTheWalkInByteOrder) {
  TemplateDir dir;
  // Byte order: "B" (0x42) < "_" (0x5f) < "a" (0x61); "admin/" is walked where it sorts.
  dir.Write("B.html", "upper");
  dir.Write("_bad.html", "line one\n{% if x %}");
  dir.Write("a.html", "after");
  dir.Write("admin/z.html", "after too");
  view::Engine engine(dir.String(), ".html");
  auto loaded = engine.Load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().Message(), "template: _bad:2: unclosed {% if %}");
  EXPECT_EQ(RenderOrError(engine, "B", ""), "upper");
  EXPECT_EQ(RenderOrError(engine, "a", ""), "error: render: template a does not exist");
  EXPECT_EQ(RenderOrError(engine, "admin/z", ""), "error: render: template admin/z does not exist");
  // The failed load counts as the load: nothing is read again.
  EXPECT_TRUE(engine.Load());
  EXPECT_EQ(RenderOrError(engine, "a", ""), "error: render: template a does not exist");
}

// "admin" sorts before "index.html", so the walk goes down into the directory first. There a
// parses, b fails, and index is not reached. An unregistered function is a parse error, so it
// shows up from Load and not at the first render.
TEST(EngineLoadTest, SubdirectoryFailureStopsBeforeLaterTopLevelFiles) {
  TemplateDir dir;
  dir.Write("admin/a.html", "ok");
  dir.Write("admin/b.html", "{{ nosuch() }}");
  dir.Write("index.html", "never read");
  view::Engine engine(dir.String(), ".html");
  auto loaded = engine.Load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().Message(), "template: admin/b:1: function \"nosuch\" is not defined");
  EXPECT_EQ(RenderOrError(engine, "admin/a", ""), "ok");
  EXPECT_EQ(RenderOrError(engine, "index", ""), "error: render: template index does not exist");
}

TEST(EngineLoadTest, UnreadableFileFailsTheLoad) {
  TemplateDir dir;
  dir.Write("a.html", "ok");
  // A dangling link is listed in the directory like a file, but opening it fails for whichever
  // user runs the test. Taking away read permission would not stop root.
  std::filesystem::create_symlink(dir.Path() / "missing-target", dir.Path() / "b.html");
  dir.Write("c.html", "never read");
  view::Engine engine(dir.String(), ".html");
  auto loaded = engine.Load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().Message(),
            "open " + (dir.Path() / "b.html").string() + ": no such file or directory");
  EXPECT_EQ(RenderOrError(engine, "a", ""), "ok");
  EXPECT_EQ(RenderOrError(engine, "c", ""), "error: render: template c does not exist");
}

TEST(EngineLoadTest, MissingDirectoryLeavesAnEmptySet) {
  TemplateDir dir;
  const std::string missing = (dir.Path() / "nope").string();
  view::Engine engine(missing, ".html");
  auto loaded = engine.Load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().Message(), "open " + missing + ": no such file or directory");
  // Page and layout are both missing here, and the error names the page, so the page is looked up
  // first.
  EXPECT_EQ(RenderOrError(engine, "index", "_layout"),
            "error: render: template index does not exist");
}

TEST(EngineLoadTest, FilesChangedAfterLoadingAreNotSeen) {
  TemplateDir dir;
  dir.Write("a.html", "old");
  view::Engine engine(dir.String(), ".html");
  ASSERT_TRUE(engine.Load());
  dir.Write("a.html", "new");
  dir.Write("b.html", "added");
  // The second Load succeeds without touching the disk: a still renders its old text, and b,
  // written after the first Load, stays unknown.
  ASSERT_TRUE(engine.Load());
  EXPECT_EQ(RenderOrError(engine, "a", ""), "old");
  EXPECT_EQ(RenderOrError(engine, "b", ""), "error: render: template b does not exist");
}

TEST(EngineLoadTest, RenderLoadsWhenNobodyDid) {
  TemplateDir dir;
  dir.Write("a.html", "lazy");
  view::Engine engine(dir.String(), ".html");
  EXPECT_EQ(RenderOrError(engine, "a", ""), "lazy");
}

class EngineRenderTest : public ::testing::Test {
 protected:
  // Googletest builds a new fixture for each test, so every test writes and loads its own tree. If
  // the ASSERT at the end fails, the test body is skipped.
  void SetUp() override {
    dir_.Write("_layout.html",
               "<title>{{ headTitle }}</title><meta name=\"description\" content=\"{{ "
               "headDescription }}\">"
               "<main>{{ embed() }}</main><footer>{{ pageTitle }}</footer>");
    dir_.Write("page.html", "<h1>{{ pageTitle }}</h1>");
    dir_.Write("alone.html", "<p>{{ embed() }}</p>");
    dir_.Write("broken.html", "<p>before {{ 1 < \"a\" }} after</p>");
    dir_.Write("broken_layout.html", "<div>{{ embed() }}</div>{{ fail() }}");
    // The layout reaches embed() only through the included part, so the page must still be known
    // inside an include.
    dir_.Write("nested.html", "[{% include \"part\" %}]");
    dir_.Write("part.html", "{{ embed() }}");
    // This has to come before Load: broken_layout calls fail(), and parsing would reject the call
    // if the name were not yet registered.
    engine_.AddFunc("fail", [](std::span<const view::Value>) -> error::Result<view::Value> {
      return error::Fail("layout broke");
    });
    ASSERT_TRUE(engine_.Load());
  }
  // Must stay declared before engine_, whose initializer calls dir_.String(); members are
  // initialized in order of declaration.
  TemplateDir dir_;
  view::Engine engine_{dir_.String(), ".html"};
};

TEST_F(EngineRenderTest, PageInLayoutSeesTheSameData) {
  // headDescription is left out on purpose: a missing key inserts nothing, so the attribute comes
  // out as content="". The Cyrillic bytes pass unchanged, while < and > are escaped in both the
  // page and the footer.
  auto data = view::MakeViewData({{"pageTitle", "Ошибка <404>"}, {"headTitle", "T"}});
  EXPECT_EQ(RenderOrError(engine_, "page", "_layout", data),
            "<title>T</title><meta name=\"description\" content=\"\"><main><h1>Ошибка "
            "&lt;404&gt;</h1></main>"
            "<footer>Ошибка &lt;404&gt;</footer>");
}

TEST_F(EngineRenderTest, MissingTemplateOrLayout) {
  EXPECT_EQ(RenderOrError(engine_, "nope", "_layout"),
            "error: render: template nope does not exist");
  EXPECT_EQ(RenderOrError(engine_, "page", "nope"), "error: render: layout nope does not exist");
}

TEST_F(EngineRenderTest, EmbedOutsideALayout) {
  EXPECT_EQ(RenderOrError(engine_, "alone", ""), "<p>layout called unexpectedly.</p>");
  // Inside a layout the page's own embed() does not recurse into itself.
  EXPECT_EQ(RenderOrError(engine_, "alone", "nested"), "[<p>layout called unexpectedly.</p>]");
}

// What the page wrote before the failure stays, the message follows it, and the rest of the page,
// including its closing tag, is lost. The layout then carries on to its footer. Without a layout
// the same failure is returned by Render instead.
TEST_F(EngineRenderTest, PageFailureIsWrittenEscapedAtTheEmbedPoint) {
  EXPECT_EQ(RenderOrError(engine_, "broken", "_layout", view::MakeViewData({{"pageTitle", "P"}})),
            "<title></title><meta name=\"description\" content=\"\"><main><p>before "
            "template: broken:1: cannot compare an integer with a text</main><footer>P</footer>");
  EXPECT_EQ(RenderOrError(engine_, "broken", ""),
            "error: template: broken:1: cannot compare an integer with a text");
}

TEST_F(EngineRenderTest, LayoutFailureFailsTheRender) {
  EXPECT_EQ(RenderOrError(engine_, "page", "broken_layout"),
            "error: template: broken_layout:1: error calling fail: layout broke");
}

// Render adds to the buffer and does not clear it, so a caller that reuses one must clear it
// between pages.
TEST_F(EngineRenderTest, RenderAppendsToTheBuffer) {
  std::string out = "kept|";
  ASSERT_TRUE(engine_.Render(out, "page", view::MakeViewData({{"pageTitle", "x"}}), ""));
  EXPECT_EQ(out, "kept|<h1>x</h1>");
}

// A render remembers the paths it has read (a.b.c) for the rest of the render;
// what it reads must not depend on that, nor on how many paths the templates use.
TEST(EngineDataTest, PathsReadManyTimesAndManyPaths) {
  TemplateDir dir;
  std::string many;
  std::string want;
  view::Map data;
  for (int i = 0; i < 40; ++i) {
    const std::string key = "key" + std::to_string(i);
    // For i = 3 this adds "{{ key3.F }}{{ key3 and 1 }},", which renders as "f31,": f3 from the
    // field, then 1, because a non-empty map is true and "and" yields its last operand. Each key
    // is thus read both through a field and alone.
    many += "{{ " + key + ".F }}{{ " + key + " and 1 }},";
    want += "f" + std::to_string(i) + "1,";
    data[key] = view::Map{{"F", "f" + std::to_string(i)}};
  }
  dir.Write("many.html", many);
  // gone is absent from the first data set, and reading x from the resulting null is no error;
  // both insert nothing. A field read on a text, as in bad.html, fails.
  dir.Write("_frame.html", "{{ gone }}{{ gone.x }}[{{ a.b.c }}|{{ embed() }}|{{ a.b.c }}]");
  dir.Write("page.html", "{{ a.b.c }}{{ gone.x }}{{ a.b.c }}");
  // Keys that share their first eight bytes or more, and one that is a prefix of another.
  dir.Write("near.html",
            "{{ headDescription }}/{{ headDescriptio }}/{{ headDescriptionX }}/"
            "{{ headDescriptioZ }}/{{ sidebarArticlesAndMore }}");
  dir.Write("bad.html", "{{ text.F }}");
  view::Engine engine(dir.String(), ".html");
  ASSERT_TRUE(engine.Load());

  EXPECT_EQ(RenderOrError(engine, "many", "", view::MakeViewData(data)), want);

  auto nested =
      view::MakeViewData({{"a", view::Map{{"b", view::Map{{"c", "<c>"}}}}}, {"text", "t"}});
  EXPECT_EQ(RenderOrError(engine, "page", "_frame", nested),
            "[&lt;c&gt;|&lt;c&gt;&lt;c&gt;|&lt;c&gt;]");
  // The same templates with other data: nothing of the last render is kept.
  auto other =
      view::MakeViewData({{"a", view::Map{{"b", "no map"}}}, {"gone", view::Map{{"x", "X"}}}});
  // Here a.b is a text, so the first insertion fails. A value kept from the previous render would
  // print the old c instead.
  EXPECT_EQ(RenderOrError(engine, "page", "", other),
            "error: template: page:1: cannot read field c of a text");
  EXPECT_EQ(RenderOrError(engine, "bad", "", nested),
            "error: template: bad:1: cannot read field F of a text");

  // The "-" values belong to keys the template does not name, so a dash in the output would mean
  // that a lookup matched a similar key. headDescriptioZ is absent, hence the empty place between
  // two slashes in "1/2/3//5".
  auto near = view::MakeViewData({{"headDescription", "1"},
                                  {"headDescriptio", "2"},
                                  {"headDescriptionX", "3"},
                                  {"headDescriptionY", "-"},
                                  {"sidebarArticles", "-"},
                                  {"sidebarArticlesAndMore", "5"}});
  EXPECT_EQ(RenderOrError(engine, "near", "", near), "1/2/3//5");
}

TEST(EngineConcurrencyTest, ManyThreadsRenderOneViewDataIdentically) {
  TemplateDir dir;
  dir.Write("_layout.html", "<html>{{ embed() }}</html>");
  dir.Write("list.html",
            "{% for a in articles %}<a href=\"/article/{{ a.URL }}\">{{ a.Title }}</a>"
            "{% if not loop.last %}, {% endif %}{% endfor %}{{ shout(pageTitle) }}");
  view::Engine engine(dir.String(), ".html");
  engine.AddFunc("shout", [](std::span<const view::Value> args) -> error::Result<view::Value> {
    // The dereference relies on the argument being a text, which pageTitle is in this test.
    return view::Value(*args[0].AsString() + "!");
  });
  ASSERT_TRUE(engine.Load());
  view::List articles;
  for (int i = 0; i < 50; ++i) {
    articles.push_back(view::Map{{"URL", "статья-" + std::to_string(i)},
                                 {"Title", "<T" + std::to_string(i) + ">"}});
  }
  const auto data = view::MakeViewData({{"articles", std::move(articles)}, {"pageTitle", "title"}});
  const std::string expected = RenderOrError(engine, "list", "_layout", data);
  // The first letter of the Cyrillic URL is the UTF-8 bytes D1 81. Finding them percent-encoded
  // proves that the reference is a real page, as the threads would otherwise be compared with an
  // error message.
  ASSERT_NE(expected.find("/article/%D1%81"), std::string::npos);

  std::vector<std::thread> threads;
  // One counter per thread: no two threads write the same element, so no lock is needed, and the
  // joins below make the counts visible to the main thread.
  std::vector<int> mismatches(8, 0);
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop goes on changing it. Everything else is captured by
    // reference and must outlive the threads, which the joins ensure.
    threads.emplace_back([&, t] {
      std::string out;
      for (int i = 0; i < 200; ++i) {
        out.clear();
        if (!engine.Render(out, "list", data, "_layout") || out != expected) ++mismatches[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
  // "title" has five bytes; a shout that appended its "!" to the shared text would leave more.
  EXPECT_EQ(data->at("pageTitle").AsString()->size(), 5u);  // the view data is unchanged
}

}  // namespace
