// The template language: expressions, conditions, loops, includes, trimming,
// and the parse errors (with template name and line) for what it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/view/engine.hpp"
#include "lib/view/template_dir_testing.hpp"

namespace {

using view::List;
using view::Map;
using view::Value;

// The data shared by every case in kCases and by ParseOrRender. The name "nothing" must stay
// undefined here, because the cases use it as the missing value. The keys of "map" are out of
// order on purpose of the loop check: b, a, 7 here must come out as 7, a, b. The title is 9
// Cyrillic letters in 18 bytes of UTF-8, and the "len" case expects 9, so length counts
// characters. The rows of "grid" differ in length, which makes the inner loop's count differ from
// row to row.
view::ViewData Data() {
  return view::MakeViewData({
      {"s", "x"},
      {"n", std::int64_t{5}},
      {"yes", true},
      {"no", false},
      {"empty", List{}},
      {"list", List{"a", "b", "c"}},
      {"map", Map{{"b", std::int64_t{2}}, {"a", std::int64_t{1}}, {"7", "seven"}}},
      {"article",
       Map{{"Title", "Заголовок"}, {"Tags", List{Map{{"Tag", "C++"}}, Map{{"Tag", "Go"}}}}}},
      {"grid", List{List{std::int64_t{1}, std::int64_t{2}}, List{std::int64_t{3}}}},
  });
}

// Both callers register these functions before they call Load. The cases call them by these names,
// and the texts of the errors are part of the expected messages.
void AddTestFunctions(view::Engine& engine) {
  engine.AddFunc("add", [](std::span<const Value> args) -> error::Result<Value> {
    // With no arguments the loop does not run and the result is 0; a single argument comes back
    // unchanged, as with add(1) in the "loop_over_function" case.
    std::int64_t sum = 0;
    for (const Value& v : args) {
      // The first argument that is not an integer ends the call, and the partial sum is dropped.
      // For add(s) the engine puts the template, the line and "error calling add: " in front of
      // this text.
      if (!v.AsInt()) return error::Fail("add takes integers");
      sum += *v.AsInt();
    }
    return Value(sum);
  });
  // The arguments are ignored. The list exists only as the result of the call, so looping over
  // words() iterates over a value that no entry of the data holds.
  engine.AddFunc("words", [](std::span<const Value>) -> error::Result<Value> {
    return Value(List{"one", "two"});
  });
  engine.AddFunc("fail", [](std::span<const Value>) -> error::Result<Value> {
    return error::Fail("it broke");
  });
}

// One template and its exact output. The name serves as file name, as template name for Render and
// as trace label, so it must be unique: two cases with the same name would share one file.
struct Case {
  const char* name;
  const char* source;
  const char* want;
};

// All these templates are loaded together, so one that fails to load fails the setup of the whole
// suite. "part" is a case of its own and also the target of "include", so renaming it breaks both.
// In "logic", "or" yields an operand and not a boolean: in "nothing or empty or 0" none counts as
// true, so the last one, 0, is printed. In "compare", 5 == "5" is false without an error, and so
// is a missing value < 3. In "trim", the dashes of {{- s -}} remove the line breaks on both sides
// and the space before "!", which gives "</ul>x!".
const std::vector<Case> kCases = {
    {"literals", "{{ \"a\\\"b\" }}|{{ 'c' }}|{{ 12 }}|{{ -3 }}|{{ true }}|{{ false }}",
     "a&#34;b|c|12|-3|true|false"},
    {"missing",
     "[{{ nothing }}][{{ nothing.Field }}][{{ map.zzz }}][{{ list[9] }}][{{ nothing[1] }}]",
     "[][][][][]"},
    {"fields",
     "{{ article.Title }} {{ article[\"Title\"] }} {{ map[7] }} {{ list[1] }} {{ grid[0][1] }}",
     "Заголовок Заголовок seven b 2"},
    {"len", "{{ len(list) }} {{ len(map) }} {{ len(article.Title) }} {{ len(nothing) }}",
     "3 3 9 0"},
    {"if_chain",
     "{% if n > 9 %}big{% elif n >= 5 %}mid{% else %}small{% endif %}"
     "{% if nothing %}!{% endif %}{% if not nothing %}?{% endif %}",
     "mid?"},
    {"logic",
     "{{ no or \"dflt\" }} {{ yes and s }} {{ nothing or empty or 0 }} {{ not yes or n == 5 }}",
     "dflt x 0 true"},
    {"compare",
     "{{ s == \"x\" }}{{ s != \"x\" }}{{ n < 5 }}{{ n <= 5 }}{{ \"a\" < \"b\" }}{{ nothing == "
     "nothing }}"
     "{{ nothing < 3 }}{{ n == \"5\" }}",
     "truefalsefalsetruetruetruefalsefalse"},
    {"parens", "{{ not (yes and no) }} {{ (n) }}", "true 5"},
    {"calls", "{{ add(1, 2, n) }} {{ add(add(1, 1), len(list)) }}", "8 5"},
    {"loop",
     "{% for x in list %}{{ loop.index }}{{ x }}{{ loop.index0 }}/{{ loop.length }}"
     "{% if loop.first %}F{% endif %}{% if loop.last %}L{% endif %};{% endfor %}",
     "1a0/3F;2b1/3;3c2/3L;"},
    {"loop_index_item", "{% for i, x in list %}{{ i }}={{ x }} {% endfor %}", "0=a 1=b 2=c "},
    {"loop_map_in_key_order",
     "{% for k, v in map %}{{ k }}={{ v }} {% endfor %}|{% for k in map %}{{ k }}{% endfor %}",
     "7=seven a=1 b=2 |7ab"},
    {"loop_else",
     "{% for x in empty %}x{% else %}none{% endfor %} {% for x in nothing %}x{% else %}gone{% "
     "endfor %}",
     "none gone"},
    {"nested_loops",
     "{% for row in grid %}{% for c in row %}{{ loop.index }}:{{ c }}{% endfor %}/{{ loop.index }} "
     "{% endfor %}",
     "1:12:2/1 1:3/2 "},
    {"loop_over_function", "{% for w in words() %}{{ w }}{{ add(1) }}{% endfor %}", "one1two1"},
    {"loop_records",
     "{% for t in article.Tags %}{{ t.Tag }}{% if not loop.last %}, {% endif %}{% endfor %}",
     "C++, Go"},
    {"comment", "a{# {{ not parsed }} #}b", "ab"},
    {"trim",
     "<ul>\n  {%- for x in list %}\n  <li>{{ x }}</li>\n  {%- endfor %}\n</ul>\n{{- s -}}\n !",
     "<ul>\n  <li>a</li>\n  <li>b</li>\n  <li>c</li>\n</ul>x!"},
    {"trim_comment", "a  {#- c -#}  b", "ab"},
    {"include", "<p>{% include \"part\" %}</p>", "<p>[x]</p>"},
    {"part", "[{{ s }}]", "[x]"},
    {"braces_in_text", "a { b } {c} {{ \"}}\" }}", "a { b } {c} }}"},
};

// One directory and one loaded engine serve the whole suite. Tests share them, so a test here
// should only render and not change either.
class LanguageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new view::testing::TemplateDir();
    // Every file is written before Load below. "include" stands before "part" in the table, so its
    // target does not exist yet when it is written.
    for (const Case& c : kCases) dir_->Write(std::string(c.name) + ".html", c.source);
    engine_ = new view::Engine(dir_->String(), ".html");
    AddTestFunctions(*engine_);
    auto loaded = engine_->Load();
    // A fatal assertion returns from the function it stands in, which must therefore return void.
    // The error is read only when loading failed.
    ASSERT_TRUE(loaded) << loaded.error().Message();
  }
  static void TearDownTestSuite() {
    // The engine was built from the directory's path, so it is deleted before the directory.
    delete engine_;
    delete dir_;
  }
  static view::testing::TemplateDir* dir_;
  static view::Engine* engine_;
};

// Both pointers are null until SetUpTestSuite fills them, so nothing may use them during static
// initialization.
view::testing::TemplateDir* LanguageTest::dir_ = nullptr;
view::Engine* LanguageTest::engine_ = nullptr;

TEST_F(LanguageTest, Renders) {
  const auto data = Data();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new string for each case keeps the output of earlier cases out of the comparison.
    std::string out;
    auto r = engine_->Render(out, c.name, data, "");
    // A render error ends the test at this case, while a wrong output below is recorded and the
    // loop goes on to the next case.
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(out, c.want);
  }
}

// Loads one template "t" and returns the load error, or the render error or output.
std::string ParseOrRender(const std::string& source) {
  // Each call has its own directory and engine, so a source that fails to load cannot affect
  // another case. They are destroyed in reverse order, the engine first.
  view::testing::TemplateDir dir;
  // The name "t" shows up in every expected message as "template: t:", and the case that includes
  // "t" relies on it to include itself.
  dir.Write("t.html", source);
  view::Engine engine(dir.String(), ".html");
  engine.AddTrustedHtmlFunc("noescape");
  AddTestFunctions(engine);
  // Errors and output leave through the same string, so the caller cannot tell a load error from a
  // render error except by its text.
  if (auto r = engine.Load(); !r) return r.error().Message();
  std::string out;
  // Whatever was rendered before the error is dropped: "a\n{{ fail() }}" returns the message
  // alone, without the "a".
  if (auto r = engine.Render(out, "t", Data(), ""); !r) return r.error().Message();
  return out;
}

TEST(ParseErrorTest, NamesTemplateLineAndCause) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<{{ s }}>", "template: t:1: cannot insert a value inside a tag name"},
      {"<div {{ s }}>", "template: t:1: cannot insert a value inside an attribute name"},
      {"<div a{{ s }}=1>", "template: t:1: cannot insert a value inside an attribute name"},
      {"</{{ s }}>", "template: t:1: cannot insert a value inside an end tag"},
      {"<!-- {{ s }} -->", "template: t:1: cannot insert a value inside an HTML comment"},
      {"<script>\n/* {{ s }} */</script>",
       "template: t:2: cannot insert a value inside a JavaScript comment of <script>"},
      {"<script>// {{ s }}\n</script>",
       "template: t:1: cannot insert a value inside a JavaScript comment of <script>"},
      {"<script>var r = /{{ s }}/;</script>",
       "template: t:1: cannot insert a value inside a JavaScript regular expression of <script>"},
      {"<script>var t = `${a} {{ s }}`;</script>",
       "template: t:1: cannot insert a value inside a JavaScript template literal of <script>"},
      {"<script><!--\nvar a = '<SCRIPT>';\n</script>{{ s }}",
       "template: t:2: \"<script\" after \"<!--\" inside <script>: a browser would not end the "
       "element at the next \"</script>\""},
      {"<p>\n<script>document.write(\"<!--<script \");</script>",
       "template: t:2: \"<script\" after \"<!--\" inside <script>: a browser would not end the "
       "element at the next \"</script>\""},
      {"<script type=\"{{ s }}\">\na <!-- b\n</script>",
       "template: t:2: \"<!--\" or \"-->\" in a script whose type is not known: a comment in a "
       "classic script, code in a module"},
      {"<script type=\"&#109;odule\">\n\n--> b\n</script>",
       "template: t:3: \"<!--\" or \"-->\" in a script whose type is not known: a comment in a "
       "classic script, code in a module"},
      {"<script>\nf" + std::string(33, '(') + "</script>",
       "template: t:2: JavaScript nests parentheses more than 32 deep"},
      {"<style>/* {{ s }} */</style>",
       "template: t:1: cannot insert a value inside a CSS comment of <style>"},
      {"<textarea></text{{ s }}</textarea>",
       "template: t:1: cannot insert a value inside an end tag"},
      {"a\n\n{% if yes %}<a href=\"{% endif %}\">",
       "template: t:3: {% if %} changes the context from HTML text to a URL attribute value; "
       "add an {% else %} that does the same"},
      {"{% if yes %}<script>{% else %}<p>{% endif %}</script>",
       "template: t:1: this {% if %} branch ends in HTML text, an earlier branch in JavaScript of "
       "<script>"},
      {"{% for x in list %}<b title=\"{% endfor %}\">",
       "template: t:1: the {% for %} body starts in HTML text but ends in an attribute value"},
      {"line\n{{ nosuch(1) }}", "template: t:2: function \"nosuch\" is not defined"},
      {"{% if yes %}\nopen", "template: t:1: unclosed {% if %}"},
      {"{% for x in list %}", "template: t:1: unclosed {% for %}"},
      {"{% endif %}", "template: t:1: {% endif %} without {% if %}"},
      {"{% endfor %}", "template: t:1: {% endfor %} without {% for %}"},
      {"{% if yes %}{% else %}{% else %}{% endif %}",
       "template: t:1: {% else %} outside {% if %} or {% for %}"},
      {"\n{{ s ", "template: t:2: unclosed \"{{\""},
      {"{# note", "template: t:1: unclosed comment"},
      {"{{ s t }}", "template: t:1: unexpected \"t\" in expression"},
      {"{{ }}", "template: t:1: empty {{ }}"},
      {"{% frobnicate %}", "template: t:1: unknown statement \"frobnicate\""},
      {"{% for x in list %}{{ loop.nope }}{% endfor %}",
       "template: t:1: loop has no field \"nope\""},
      {"<script>{{ embed() }}</script>",
       "template: t:1: embed() must stand in HTML text, not inside JavaScript of <script>"},
      {"{{ embed() or 1 }}", "template: t:1: embed() must be the whole insertion: {{ embed() }}"},
      {"<p title=\"{% include \"x\" %}\">",
       "template: t:1: {% include %} must stand in HTML text, not inside an attribute value"},
      {"<a href=\"/x", "template: t:1: the template ends inside a URL attribute value"},
      {"<script>var a;", "template: t:1: the template ends inside JavaScript of <script>"},
      {"{{ 99999999999999999999 }}", "template: t:1: integer 99999999999999999999 is out of range"},
  };
  for (const auto& [source, want] : cases) {
    SCOPED_TRACE(source);
    // A source that is wrongly accepted fails here too, since its rendered output takes the place
    // of the expected message.
    EXPECT_EQ(ParseOrRender(source), want);
  }
}

TEST(ExecuteErrorTest, NamesTemplateLineAndCause) {
  // These messages depend on the values in Data(): s is a text, n an integer, list a list. They
  // mark the border to the quiet cases of kCases: list[9] prints nothing but list["a"] is an
  // error, and n == "5" is false but n < s is an error. The last source includes itself, so it
  // ends only at the engine's limit on nesting.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\n{{ fail() }}", "template: t:2: error calling fail: it broke"},
      {"{{ add(s) }}", "template: t:1: error calling add: add takes integers"},
      {"<p>\n\n{{ list }}</p>", "template: t:3: cannot insert a list here"},
      {"{{ n < s }}", "template: t:1: cannot compare an integer with a text"},
      {"{{ s.Field }}", "template: t:1: cannot read field Field of a text"},
      {"{% for c in s %}{% endfor %}", "template: t:1: cannot loop over a text"},
      {"{{ list[\"a\"] }}", "template: t:1: cannot index a list with a text"},
      {"{% include \"nowhere\" %}", "template: t:1: template \"nowhere\" does not exist"},
      {"{% include \"t\" %}", "template: t:1: includes nest too deep"},
  };
  for (const auto& [source, want] : cases) {
    SCOPED_TRACE(source);
    EXPECT_EQ(ParseOrRender(source), want);
  }
}

}  // namespace

namespace {

// Fields of loop variables: records in a list and in a map are read in place,
// anything else behaves as a field of that value does outside a loop.
TEST(LoopFieldTest, ItemsKeysAndIndexes) {
  // The records are uneven: Bob has no Age, no one has a Zip, and the third person is an empty
  // Value. Reading a field of any of these prints nothing, so the third person gives "[]".
  auto data = view::MakeViewData({
      {"people",
       List{Map{{"Name", "Ann"}, {"Age", std::int64_t{30}}}, Map{{"Name", "Bob"}}, Value()}},
      {"byId", Map{{"b2", Map{{"Name", "Bea"}}}, {"a1", Map{{"Name", "Al"}}}}},
      {"words", List{"x"}},
  });
  // In the nested case the outer loop runs three times over the keys a1 and b2; the third person
  // has no name, which leaves "Al Bea " at the end. A map key is a text and a list index an
  // integer, so reading a field of either fails with the type named in the message.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{% for p in people %}[{{ p.Name }}{{ p.Age }}{{ p.Zip }}]{% endfor %}", "[Ann30][Bob][]"},
      {"{% for i, p in people %}{{ i }}{{ p.Name }};{% endfor %}", "0Ann;1Bob;2;"},
      {"{% for k, v in byId %}{{ k }}={{ v.Name }};{% endfor %}", "a1=Al;b2=Bea;"},
      {"{% for p in people %}{% for k, v in byId %}{{ p.Name }}{{ v.Name }} {% endfor %}{% endfor "
       "%}",
       "AnnAl AnnBea BobAl BobBea Al Bea "},
      {"{% for w in words %}{{ w.Name }}{% endfor %}",
       "template: t:1: cannot read field Name of a text"},
      {"{% for k in byId %}{{ k.Name }}{% endfor %}",
       "template: t:1: cannot read field Name of a text"},
      {"{% for i, w in words %}{{ i.Name }}{% endfor %}",
       "template: t:1: cannot read field Name of an integer"},
  };
  for (const auto& [source, want] : cases) {
    SCOPED_TRACE(source);
    view::testing::TemplateDir dir;
    dir.Write("t.html", source);
    view::Engine engine(dir.String(), ".html");
    // Loading must succeed for every case, so the errors expected above can only come from Render.
    ASSERT_TRUE(engine.Load());
    std::string out;
    auto r = engine.Render(out, "t", data, "");
    // The expected string is the output if rendering succeeded and otherwise the error message;
    // partial output is not compared.
    EXPECT_EQ(r ? out : r.error().Message(), want);
  }
}

}  // namespace
