// Contextual escaping: attack strings inserted in every HTML context, checked
// byte for byte against output that a browser parses harmlessly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/view/engine.hpp"
#include "lib/view/template_dir_testing.hpp"

namespace {

// Table-driven checks of the template engine's escaping: each row pairs a small template and a
// value with the exact page expected. The fixture writes the rows out as template files, loads
// them once into a shared engine, and a single test then renders them row by row and compares
// whole strings. Files have to be written and the trusted function registered before the engine
// loads. A second test, with a directory and engine of its own, generates its values instead,
// moving one special character through texts of growing length in element content and in a quoted
// attribute.
struct Case {
  // Serves as the file name without extension, as the template name passed to Render and as the
  // label in failure traces. It must be unique, because two rows with the same name would be
  // written to the same file.
  const char* name;
  const char* source;
  // The kind of the value matters as much as its characters: in a script the integer 42 comes out
  // bare, while a text comes out in quotes. A text containing a NUL is built as std::string with
  // an explicit length, since a plain literal would end at the NUL.
  view::Value x;
  // The whole rendered page, literal markup included, so a change outside the inserted value fails
  // the row as well. It is a std::string because the long rows assemble it with Repeat.
  std::string want;
};

// `times` counts copies, not bytes: Repeat("ж", 10) is 20 bytes, because that letter takes two in
// UTF-8. Zero or a negative count gives an empty string.
std::string Repeat(std::string_view s, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += s;
  return out;
}

// Each case renders `source` with the view data {"x": x}.
const std::vector<Case>& Cases() {
  // Built on the first call and kept until the program ends, so the fixture and the test walk the
  // same rows and the returned reference stays valid. A new row needs no other registration. In
  // long_text the characters to escape sit at byte offsets 15, 31, 32, 47, 48 and 66 of the value:
  // the last byte of a 16-byte block, pairs that straddle a block boundary, and the final byte.
  // Changing a repeat count there moves them off those boundaries.
  static const std::vector<Case> cases = {
      // HTML text
      {"text_script", "<p>{{ x }}</p>", "<script>alert(1)</script>",
       "<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>"},
      {"text_quotes", "<p>{{ x }}</p>", std::string("\"'&\0", 4), "<p>&#34;&#39;&amp;&#xfffd;</p>"},
      {"text_trusted", "<p>{{ noescape(x) }}</p>", "<b>hi</b>", "<p><b>hi</b></p>"},
      {"text_number", "<p>{{ x }}</p>", std::int64_t{-42}, "<p>-42</p>"},
      {"text_missing", "<p>{{ nothing }}</p>", "", "<p></p>"},
      {"text_cyrillic", "<p>{{ x }}</p>", "Привет, мир", "<p>Привет, мир</p>"},
      // RCDATA: the value cannot close the element, trusted HTML is escaped too
      {"title_close", "<title>{{ x }}</title>", "</title><script>alert(1)</script>",
       "<title>&lt;/title&gt;&lt;script&gt;alert(1)&lt;/script&gt;</title>"},
      {"textarea_trusted", "<textarea>{{ noescape(x) }}</textarea>", "</textarea><b>",
       "<textarea>&lt;/textarea&gt;&lt;b&gt;</textarea>"},
      // attributes: quoted, single-quoted, unquoted
      {"attr_break", "<div title=\"{{ x }}\"></div>", "\" onmouseover=\"alert(1)",
       "<div title=\"&#34; onmouseover=&#34;alert(1)\"></div>"},
      {"attr_single", "<div title='{{ x }}'></div>", "' onload='alert(1)",
       "<div title='&#39; onload=&#39;alert(1)'></div>"},
      {"attr_unquoted", "<div title={{ x }}></div>", "a onmouseover=alert(1)",
       "<div title=a&#32;onmouseover&#61;alert(1)></div>"},
      {"attr_unquoted_tag_end", "<div title={{ x }}></div>", "a><script>alert(1)</script>",
       "<div title=a&gt;&lt;script&gt;alert(1)&lt;/script&gt;></div>"},
      {"attr_unquoted_empty", "<div title={{ x }} id=a></div>", "", "<div title=\"\" id=a></div>"},
      {"attr_trusted", "<div title=\"{{ noescape(x) }}\"></div>", "<b>\"",
       "<div title=\"&lt;b&gt;&#34;\"></div>"},
      {"attr_backtick_unquoted", "<div title={{ x }}></div>", "`x`",
       "<div title=&#96;x&#96;></div>"},
      // URL attributes: dangerous schemes, hidden characters, encoding
      {"url_javascript", "<a href=\"{{ x }}\">a</a>", "javascript:alert(1)",
       "<a href=\"about:invalid#blocked\">a</a>"},
      {"url_mixed_case", "<a href=\"{{ x }}\">a</a>", "JaVaScRiPt:alert(1)",
       "<a href=\"about:invalid#blocked\">a</a>"},
      {"url_tab", "<a href=\"{{ x }}\">a</a>", "java\tscript:alert(1)",
       "<a href=\"about:invalid#blocked\">a</a>"},
      {"url_newline", "<a href=\"{{ x }}\">a</a>", "java\nscript:alert(1)",
       "<a href=\"about:invalid#blocked\">a</a>"},
      {"url_leading_space", "<a href=\"{{ x }}\">a</a>", " \x01javascript:alert(1)",
       "<a href=\"about:invalid#blocked\">a</a>"},
      {"url_nul", "<a href=\"{{ x }}\">a</a>", std::string("java\0script:alert(1)", 20),
       "<a href=\"about:invalid#blocked\">a</a>"},
      {"url_data", "<img src=\"{{ x }}\">",
       "data:text/html;base64,PHNjcmlwdD4=", "<img src=\"about:invalid#blocked\">"},
      {"url_vbscript", "<a href=\"{{ x }}\">a</a>", "vbscript:msgbox(1)",
       "<a href=\"about:invalid#blocked\">a</a>"},
      // An entity in a value is text, not a colon: the browser sees "&#58;" literally.
      {"url_entity_colon", "<a href=\"{{ x }}\">a</a>", "javascript&#58;alert(1)",
       "<a href=\"javascript&amp;#58;alert(1)\">a</a>"},
      {"url_encoded_colon", "<a href=\"{{ x }}\">a</a>", "javascript%3Aalert(1)",
       "<a href=\"javascript%3Aalert(1)\">a</a>"},
      {"url_https", "<a href=\"{{ x }}\">a</a>", "https://example.com/a b?c=d&e=f#top",
       "<a href=\"https://example.com/a%20b?c=d&amp;e=f#top\">a</a>"},
      {"url_mailto", "<a href=\"{{ x }}\">a</a>", "MAILTO:me@example.com",
       "<a href=\"MAILTO:me@example.com\">a</a>"},
      {"url_relative_colon", "<a href=\"{{ x }}\">a</a>", "/tag/a:b", "<a href=\"/tag/a:b\">a</a>"},
      {"url_cyrillic", "<a href=\"/article/{{ x }}\">a</a>", "статья",
       "<a href=\"/article/%D1%81%D1%82%D0%B0%D1%82%D1%8C%D1%8F\">a</a>"},
      {"url_break_out", "<a href=\"{{ x }}\">a</a>", "\"><script>alert(1)</script>",
       "<a href=\"%22%3E%3Cscript%3Ealert(1)%3C/script%3E\">a</a>"},
      {"url_unquoted", "<a href={{ x }}>a</a>", "javascript:alert(1)",
       "<a href=about:invalid#blocked>a</a>"},
      {"url_unquoted_space", "<a href={{ x }}>a</a>", "/a b onclick=alert(1)",
       "<a href=/a%20b%20onclick&#61;alert(1)>a</a>"},
      {"url_scheme_split", "<a href=\"java{{ x }}\">a</a>", "script:alert(1)",
       "<a href=\"javaabout:invalid#blocked\">a</a>"},
      {"url_two_values", "<a href=\"{{ x }}{{ y }}\">a</a>", "javascript",
       "<a href=\"javascriptabout:invalid#blocked\">a</a>"},
      {"url_query", "<a href=\"/search?q={{ x }}\">a</a>", "a&b=c d/é",
       "<a href=\"/search?q=a%26b%3Dc%20d%2F%C3%A9\">a</a>"},
      {"url_after_scheme", "<a href=\"https://{{ x }}\">a</a>", "example.com/x:y",
       "<a href=\"https://example.com/x:y\">a</a>"},
      {"url_form_action", "<form action=\"{{ x }}\"></form>", "javascript:alert(1)",
       "<form action=\"about:invalid#blocked\"></form>"},
      {"url_formaction", "<button formaction=\"{{ x }}\"></button>", "javascript:alert(1)",
       "<button formaction=\"about:invalid#blocked\"></button>"},
      {"url_poster", "<video poster=\"{{ x }}\"></video>", "javascript:alert(1)",
       "<video poster=\"about:invalid#blocked\"></video>"},
      {"url_cite", "<q cite='{{ x }}'></q>", "javascript:alert(1)",
       "<q cite='about:invalid#blocked'></q>"},
      {"url_xlink", "<svg><a xlink:href=\"{{ x }}\"></a></svg>", "javascript:alert(1)",
       "<svg><a xlink:href=\"about:invalid#blocked\"></a></svg>"},
      {"url_uppercase_attr", "<a HREF=\"{{ x }}\">a</a>", "javascript:alert(1)",
       "<a HREF=\"about:invalid#blocked\">a</a>"},
      {"url_trusted_is_checked", "<a href=\"{{ noescape(x) }}\">a</a>", "javascript:alert(1)",
       "<a href=\"about:invalid#blocked\">a</a>"},
      // JavaScript: script elements
      {"js_close_script", "<script>var a = {{ x }};</script>", "</script><script>alert(1)</script>",
       "<script>var a = "
       "\"\\u003C/script\\u003E\\u003Cscript\\u003Ealert(1)\\u003C/script\\u003E\";</script>"},
      {"js_comment_open", "<script>var a = {{ x }};</script>", "<!--",
       "<script>var a = \"\\u003C!--\";</script>"},
      {"js_number", "<script>var a = {{ x }};</script>", std::int64_t{42},
       "<script>var a = 42;</script>"},
      {"js_negative_after_minus", "<script>var a = 1-{{ x }};</script>", std::int64_t{-1},
       "<script>var a = 1- -1;</script>"},
      {"js_bool", "<script>var a = {{ x }};</script>", true, "<script>var a = true;</script>"},
      {"js_missing", "<script>var a = {{ nothing }};</script>", "",
       "<script>var a = null;</script>"},
      {"js_list", "<script>var a = {{ x }};</script>", view::List{"a\"", std::int64_t{1}, false},
       "<script>var a = [\"a\\u0022\",1,false];</script>"},
      {"js_map", "<script>var a = {{ x }};</script>", view::Map{{"k<", "v&"}},
       "<script>var a = {\"k\\u003C\":\"v\\u0026\"};</script>"},
      {"js_trusted_is_text", "<script>var a = {{ noescape(x) }};</script>", "<b>",
       "<script>var a = \"\\u003Cb\\u003E\";</script>"},
      {"js_in_double_string", "<script>var s = \"{{ x }}\";</script>", "\"; alert(1); //",
       "<script>var s = \"\\u0022; alert(1); //\";</script>"},
      {"js_in_single_string", "<script>var s = '{{ x }}';</script>", "\\'; alert(1); //",
       "<script>var s = '\\\\\\u0027; alert(1); //';</script>"},
      {"js_line_separators", "<script>var s = \"{{ x }}\";</script>",
       "a\xe2\x80\xa8"
       "b\xe2\x80\xa9\r\n",
       "<script>var s = \"a\\u2028b\\u2029\\r\\n\";</script>"},
      {"js_after_division", "<script>var a = b / {{ x }};</script>", std::int64_t{2},
       "<script>var a = b / 2;</script>"},
      {"js_after_string", "<script>var a = \"x\" + {{ x }};</script>", "y",
       "<script>var a = \"x\" + \"y\";</script>"},
      // A "/" after the head of if/while/for/with starts a regular expression
      // (its quote opens no string); after any other ")" it divides.
      {"js_regex_after_if", "<script>if (a) /'/.test(s); var b = {{ x }};</script>", "1;alert(1)",
       "<script>if (a) /'/.test(s); var b = \"1;alert(1)\";</script>"},
      {"js_regex_after_nested_head",
       "<script>while (f(a) /* ( */) /\"/.exec(s); var b = {{ x }};</script>", "1;alert(1)",
       "<script>while (f(a) /* ( */) /\"/.exec(s); var b = \"1;alert(1)\";</script>"},
      {"js_regex_after_for_await",
       "<script>for await (const c of s) /'/.test(c); var b = {{ x }};</script>", "1;alert(1)",
       "<script>for await (const c of s) /'/.test(c); var b = \"1;alert(1)\";</script>"},
      {"js_division_after_call", "<script>var q = f(a) / 2; var s = '{{ x }}';</script>", "';",
       "<script>var q = f(a) / 2; var s = '\\u0027;';</script>"},
      {"js_division_after_method_named_if",
       "<script>var q = o.if(a) / 2; var s = '{{ x }}';</script>", "';",
       "<script>var q = o.if(a) / 2; var s = '\\u0027;';</script>"},
      // "<!--" in code and "-->" at a line start comment out the rest of their line.
      {"js_html_open_comment", "<script><!-- /*\nvar b = {{ x }};</script>", "1;alert(1)",
       "<script><!-- /*\nvar b = \"1;alert(1)\";</script>"},
      {"js_html_close_comment", "<script>a = 1\n /**/ --> /*\nvar b = {{ x }};</script>",
       "1;alert(1)", "<script>a = 1\n /**/ --> /*\nvar b = \"1;alert(1)\";</script>"},
      // A module has no such comments.
      {"js_module_html_open", "<script type=MODULE>a <!--b; var s = '{{ x }}';</script>", "';",
       "<script type=MODULE>a <!--b; var s = '\\u0027;';</script>"},
      {"js_not_quite_module", "<script type=\"module \"><!-- '\nvar b = {{ x }};</script>",
       "1;alert(1)", "<script type=\"module \"><!-- '\nvar b = \"1;alert(1)\";</script>"},
      {"js_decrement_is_no_comment", "<script>a-->b; var s = '{{ x }}';</script>", "';",
       "<script>a-->b; var s = '\\u0027;';</script>"},
      // "</script>" ends the element inside "<!--" too, unless "<script" came first.
      {"js_escaped_end", "<script><!-- var a;</script><p>{{ x }}</p>", "<b>",
       "<script><!-- var a;</script><p>&lt;b&gt;</p>"},
      {"js_escaped_left_before_tag",
       "<script><!-- a --> document.write('<script>')</script>{{ x }}", "<b>",
       "<script><!-- a --> document.write('<script>')</script>&lt;b&gt;"},
      {"js_uppercase_end", "<SCRIPT>var a = 1;</SCRIPT ><p>{{ x }}</p>", "<b>",
       "<SCRIPT>var a = 1;</SCRIPT ><p>&lt;b&gt;</p>"},
      // JavaScript: event handler attributes
      {"onclick_value", "<button onclick=\"f({{ x }})\">b</button>", "\"); alert(1); (\"",
       "<button onclick=\"f(&#34;\\u0022); alert(1); (\\u0022&#34;)\">b</button>"},
      {"onclick_entity_string", "<button onclick=\"f(&#39;{{ x }}&#39;)\">b</button>",
       "');alert(1);('", "<button onclick=\"f(&#39;\\u0027);alert(1);(\\u0027&#39;)\">b</button>"},
      {"onclick_unquoted", "<button onclick={{ x }}>b</button>", "a b",
       "<button onclick=&#34;a&#32;b&#34;>b</button>"},
      {"onmouseover_number", "<div onmouseover=\"n = {{ x }}\"></div>", std::int64_t{7},
       "<div onmouseover=\"n = 7\"></div>"},
      // CSS
      {"css_color", "<p style=\"color: {{ x }}\">a</p>", "#FF0000",
       "<p style=\"color: #FF0000\">a</p>"},
      {"css_expression", "<p style=\"width: {{ x }}\">a</p>", "expression(alert(1))",
       "<p style=\"width: blocked\">a</p>"},
      {"css_url_injection", "<p style=\"color: {{ x }}\">a</p>",
       "red; background: url(javascript:alert(1))", "<p style=\"color: blocked\">a</p>"},
      {"css_attr_break", "<p style=\"color: {{ x }}\">a</p>", "red\" onclick=\"alert(1)",
       "<p style=\"color: blocked\">a</p>"},
      {"css_style_close", "<style>p { color: {{ x }} }</style>",
       "</style><script>alert(1)</script>", "<style>p { color: blocked }</style>"},
      {"css_behavior", "<style>p { {{ x }} }</style>", "behavior: url(x.htc)",
       "<style>p { blocked }</style>"},
      {"css_string", "<style>p:after { content: \"{{ x }}\" }</style>", "\"</style>",
       "<style>p:after { content: \"\\22 \\3C \\2F style\\3E \" }</style>"},
      {"css_url", "<div style=\"background: url({{ x }})\"></div>", "javascript:alert(1)",
       "<div style=\"background: url(about:invalid#blocked)\"></div>"},
      {"css_url_breakout", "<div style=\"background: url({{ x }})\"></div>",
       "/a b.png) ; color: red",
       "<div style=\"background: url(/a%20b.png%29%20;%20color:%20red)\"></div>"},
      {"css_url_quoted", "<style>p { background: url('{{ x }}') }</style>", "/x.png') ; x('",
       "<style>p { background: url('/x.png%27%29%20;%20x%28%27') }</style>"},
      {"css_url_quoted_scheme", "<style>p { background: url(\"{{ x }}\") }</style>",
       "data:image/svg+xml,<svg>",
       "<style>p { background: url(\"about:invalid#blocked\") }</style>"},
      // Long values: the escapers copy clean runs in blocks, so the bytes to escape
      // stand on both sides of the 16-byte blocks and at the very end.
      {"long_text", "<p>{{ x }}</p>",
       Repeat("a", 15) + "&" + Repeat("b", 15) + "\"'" + Repeat("c", 14) + "<>" + Repeat("d", 17) +
           "&",
       "<p>" + Repeat("a", 15) + "&amp;" + Repeat("b", 15) + "&#34;&#39;" + Repeat("c", 14) +
           "&lt;&gt;" + Repeat("d", 17) + "&amp;</p>"},
      {"long_attr_unquoted", "<div title={{ x }}></div>",
       Repeat("ж", 10) + " =" + Repeat("x", 20) + "`",
       "<div title=" + Repeat("ж", 10) + "&#32;&#61;" + Repeat("x", 20) + "&#96;></div>"},
      {"long_url_cyrillic", "<a href=\"/tag/{{ x }}\">a</a>", Repeat("ж", 40) + "/x",
       "<a href=\"/tag/" + Repeat("%D0%B6", 40) + "/x\">a</a>"},
      {"url_path_attr_chars", "<a href=\"/p/{{ x }}\">a</a>", "a&b'c=d\"e",
       "<a href=\"/p/a&amp;b&#39;c=d%22e\">a</a>"},
      {"url_path_unquoted_chars", "<a href=/p/{{ x }}>a</a>", "a=b&c",
       "<a href=/p/a&#61;b&amp;c>a</a>"},
      {"long_js_string", "<script>var s = \"{{ x }}\";</script>",
       Repeat("ж", 12) + "\"" + Repeat("y", 20) + "\n</script>",
       "<script>var s = \"" + Repeat("ж", 12) + "\\u0022" + Repeat("y", 20) +
           "\\n\\u003C/script\\u003E\";</script>"},
      {"long_js_in_attr", "<button onclick=\"f('{{ x }}')\">b</button>",
       Repeat("z", 20) + "&" + Repeat("z", 3),
       "<button onclick=\"f('" + Repeat("z", 20) + "\\u0026" + Repeat("z", 3) + "')\">b</button>"},
      // Contexts end where HTML says they do.
      {"after_comment", "<!-- <a href=\" -->{{ x }}", "<b>", "<!-- <a href=\" -->&lt;b&gt;"},
      {"after_attrs", "<a href=\"/x\" title='t' data-x=y>{{ x }}</a>", "<b>",
       "<a href=\"/x\" title='t' data-x=y>&lt;b&gt;</a>"},
      {"script_string_with_end_tag_lookalike", "<script>var s = \"</scr\";</script>{{ x }}", "<b>",
       "<script>var s = \"</scr\";</script>&lt;b&gt;"},
      {"regex_with_quote", "<script>var r = /[\"']/; var a = {{ x }};</script>", std::int64_t{1},
       "<script>var r = /[\"']/; var a = 1;</script>"},
      {"boolean_attr_branch", "<input {% if x %}checked{% endif %} value=\"{{ x }}\">", "on",
       "<input checked value=\"on\">"},
  };
  return cases;
}

// The directory and engine are static because googletest makes a new fixture object for each test,
// while writing and loading this many templates is needed just once.
class EscapeTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. The steps depend on each other: the directory
  // gives the engine its path, and the files and the function must be in place when Load is
  // called.
  static void SetUpTestSuite() {
    dir_ = new view::testing::TemplateDir();
    // The extension added here has to match the one given to the engine below. The row text_script
    // becomes text_script.html and is later rendered as text_script.
    for (const Case& c : Cases()) dir_->Write(std::string(c.name) + ".html", c.source);
    // Stored in the static pointer before the assertion below can leave this function, so
    // TearDownTestSuite can still delete it.
    engine_ = new view::Engine(dir_->String(), ".html");
    // Registered ahead of Load because the sources of several rows call noescape. The rows pin
    // down how far that trust reaches: text_trusted inserts its markup unchanged in element
    // content, but inside a textarea, an attribute or a script the value is still escaped, and in
    // a URL attribute a javascript: value is still blocked.
    engine_->AddTrustedHtmlFunc("noescape");
    auto loaded = engine_->Load();
    // A fatal assertion returns from this function only. The message after << is evaluated just
    // when the assertion fails, so error() is not called on a successful result.
    ASSERT_TRUE(loaded) << loaded.error().Message();
  }
  // Deletes in reverse order of creation, so the directory outlives the engine that was given its
  // path. Deleting a pointer that is still null does nothing, which covers a setup that stopped
  // early.
  static void TearDownTestSuite() {
    delete engine_;
    delete dir_;
  }
  static view::testing::TemplateDir* dir_;
  static view::Engine* engine_;
};

// Static data members that are not inline need a definition outside the class. Both pointers stay
// null until SetUpTestSuite assigns them.
view::testing::TemplateDir* EscapeTest::dir_ = nullptr;
view::Engine* EscapeTest::engine_ = nullptr;

TEST_F(EscapeTest, EveryContext) {
  for (const Case& c : Cases()) {
    // One test covers all rows, so the row's name is attached to whatever fails in this iteration.
    // The trace ends with the loop body.
    SCOPED_TRACE(c.name);
    // A new string for each row, because the interpreter appends to its output and text from an
    // earlier row would spoil the comparison.
    std::string out;
    // `y` exists for url_two_values: there `x` is "javascript", harmless by itself, and
    // ":alert(1)" would complete the scheme, so the second value is the one that gets blocked. The
    // name `nothing` is left out on purpose for text_missing and js_missing: its lookup finds no
    // value, which becomes an empty string in HTML text and null in a script.
    auto data = view::MakeViewData({{"x", c.x}, {"y", view::Value(":alert(1)")}});
    auto r = engine_->Render(out, c.name, data, "");
    // A failed render ends the whole test, whereas a wrong page below is only recorded and the
    // loop goes on, so one run lists every mismatching row.
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(out, c.want);
  }
}

}  // namespace

namespace {

// Texts are scanned in blocks, with shorter steps for the rest: one byte to
// escape at every position of texts of every length up to three blocks, in
// element content and in a quoted attribute, with Cyrillic around it.
TEST(EscapeScanTest, EveryLengthAndPosition) {
  // Declared before the engine and therefore destroyed after it.
  view::testing::TemplateDir dir;
  dir.Write("text.html", "<p>{{ x }}</p>");
  // Both contexts are expected to escape the six characters alike, which lets one expected string
  // serve for both templates.
  dir.Write("attr.html", "<p title=\"{{ x }}\"></p>");
  view::Engine engine(dir.String(), ".html");
  ASSERT_TRUE(engine.Load());
  // The replacements are 4 to 8 bytes long, so everything after the escaped byte shifts in the
  // output. NUL is not dropped but becomes a reference to the replacement character.
  const std::vector<std::pair<char, std::string>> specials = {{'&', "&amp;"},  {'<', "&lt;"},
                                                              {'>', "&gt;"},   {'"', "&#34;"},
                                                              {'\'', "&#39;"}, {'\0', "&#xfffd;"}};
  // Three bytes in UTF-8: 'a', 0xD1, 0x8F. Since 3 does not divide 16, block boundaries meet
  // different bytes of the pattern: offset 0 holds 'a', offset 16 holds 0xD1 and offset 32 holds
  // 0x8F.
  const std::string filler = "aя";  // one ASCII byte, one two-byte letter
  std::string out;
  // Lengths up to 15 hold no full 16-byte block, 16, 32 and 48 leave no rest, and the others mix
  // both. That makes 1176 pairs of length and position, each tried with six characters in two
  // templates. Length 0 is left out because it has no position to fill.
  for (std::size_t length = 1; length <= 48; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (const auto& [c, entity] : specials) {
        std::string x;
        while (x.size() < length) x += filler;
        // The loop adds three bytes at a time and can overshoot by up to two. For length 5 it
        // builds 6 bytes, and the cut leaves a lone 0xD1 at the end.
        x.resize(length);  // may cut a letter: bytes pass through unchanged all the same
        // Replaces a byte rather than inserting one, so the length stays as chosen. It may hit
        // half of a letter: with `at` 1 the 0x8F after it is left alone, and must still come out
        // unchanged.
        x[at] = c;
        // For length 3, position 0 and '&' this gives "&amp;" followed by 0xD1 0x8F. At the last
        // position substr(at + 1) starts exactly at the end of the string, which is allowed and
        // yields an empty string.
        const std::string want = x.substr(0, at) + entity + x.substr(at + 1);
        auto data = view::MakeViewData({{"x", x}});
        // The string is shared by all iterations to reuse its memory, so it has to be emptied
        // before each of the two renders.
        out.clear();
        ASSERT_TRUE(engine.Render(out, "text", data, ""));
        // Fatal, so the first mismatch ends the test instead of repeating itself for thousands of
        // combinations. Length and position are printed because they tell which scanning step went
        // wrong.
        ASSERT_EQ(out, "<p>" + want + "</p>") << "length " << length << " at " << at;
        out.clear();
        ASSERT_TRUE(engine.Render(out, "attr", data, ""));
        // An unescaped double quote would end the attribute here, while in element content it
        // would be harmless. The single quote is expected as an entity too, although the attribute
        // is double-quoted.
        ASSERT_EQ(out, "<p title=\"" + want + "\"></p>") << "length " << length << " at " << at;
      }
    }
  }
}

}  // namespace
