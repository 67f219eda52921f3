// Highlighting: the text of the code always survives, spans only where a language is known.
#include "internal/highlight/highlight.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Compares the highlighter's output with exact expected markup, so a change in a span's class, its
// borders or an escaped character fails a test. Every test uses one highlighter, built on the
// first call and kept for the whole run, which reads its language definitions from the source
// tree. BLOG_SOURCE_DIR must therefore be set before the tests run, because a std::string cannot
// be made from a null pointer. Code is tested with single snippets and a language name, CodeBlocks
// with whole HTML fragments.
const highlight::Highlighter& Shared() {
  static const highlight::Highlighter highlighter(std::string(std::getenv("BLOG_SOURCE_DIR")) +
                                                  "/internal/highlight/languages");
  return highlighter;
}

TEST(Highlighter, WrapsTheRunsOfKnownLanguagesAndEscapesEveryCharacter) {
  // The names cover aliases and letter case as well: "C++", "golang" and "SQL" must each find a
  // definition. An escape splits its string, so the Go literal "a\n" comes out as three spans: the
  // quote with a, the escape, and the closing quote.
  const struct {
    const char* language;
    const char* code;
    const char* want;
  } cases[] = {
      {"cpp", "#include <vector>\nstd::vector<epoll_event> v; // a & b",
       "<span class=\"hl-misc\">#include</span> <span class=\"hl-string\">&lt;vector&gt;</span>\n"
       "std::vector&lt;epoll_event&gt; v; <span class=\"hl-comment\">// a &amp; b</span>"},
      {"C++", "int x = 42;",
       "<span class=\"hl-keyword\">int</span> x = <span class=\"hl-number\">42</span>;"},
      // Our own definitions: Go and SQL.
      {"go", "ch := make(chan int) // канал",
       "ch := <span class=\"hl-misc\">make</span>(<span class=\"hl-keyword\">chan</span> "
       "<span class=\"hl-misc\">int</span>) <span class=\"hl-comment\">// канал</span>"},
      {"golang", "s := \"a\\n\"",
       "s := <span class=\"hl-string\">&quot;a</span><span class=\"hl-string-escape\">\\n</span>"
       "<span class=\"hl-string\">&quot;</span>"},
      {"SQL", "select id from article where url = 'x'",
       "<span class=\"hl-keyword\">select</span> id <span class=\"hl-keyword\">from</span> article "
       "<span class=\"hl-keyword\">where</span> url = <span class=\"hl-string\">'x'</span>"},
      {"bash", "echo \"$HOME\"",
       "<span class=\"hl-keyword\">echo</span> <span class=\"hl-string\">&quot;</span>"
       "<span class=\"hl-variable\">$HOME</span><span class=\"hl-string\">&quot;</span>"},
      // Unknown or impossible names, and text that is not UTF-8: escaped, no spans.
      {"brainfuck", "a < b && c", "a &lt; b &amp;&amp; c"},
      {"../../etc/passwd", "x<y", "x&lt;y"},
      {"", "x<y", "x&lt;y"},
      {"cpp", "int \xff<", "int \xff&lt;"},
  };
  // The cases share one assertion, so the message names the language and code that failed; EXPECT
  // lets the remaining cases run.
  for (const auto& c : cases) {
    EXPECT_EQ(Shared().Code(c.language, c.code), c.want) << c.language << ": " << c.code;
  }
}

TEST(Highlighter, AMultiLineCommentIsASpanOnEachLine) {
  // The span is closed before the newline and opened again after it, so no tag reaches across
  // lines.
  EXPECT_EQ(Shared().Code("go", "/* one\ntwo */ x"),
            "<span class=\"hl-comment\">/* one</span>\n<span class=\"hl-comment\">two */</span> x");
}

TEST(Highlighter, CodeBlocksOfHTMLAreHighlightedOnceAndOtherMarkupIsLeftAlone) {
  // The reference &#1082; comes back as the letter itself. The blocks with a <b> tag or &nbsp;
  // must stay byte for byte, although they name a known language.
  const std::string html =
      "<p>a &amp; b</p>\n<pre><code class=\"language-cpp\">#include &lt;vector&gt;\n"
      "int x = 1; // &#1082;</code></pre>\n<pre><code>int y;</code></pre>\n"
      "<pre><code class=\"language-cpp\">int <b>z</b>;</code></pre>\n"
      "<pre><code class=\"language-cpp\">int &nbsp;w;</code></pre>";
  const std::string want =
      "<p>a &amp; b</p>\n<pre><code class=\"language-cpp\"><span class=\"hl-misc\">#include</span> "
      "<span class=\"hl-string\">&lt;vector&gt;</span>\n<span class=\"hl-keyword\">int</span> x = "
      "<span class=\"hl-number\">1</span>; <span class=\"hl-comment\">// к</span></code></pre>\n"
      "<pre><code>int y;</code></pre>\n"
      "<pre><code class=\"language-cpp\">int <b>z</b>;</code></pre>\n"
      "<pre><code class=\"language-cpp\">int &nbsp;w;</code></pre>";
  const std::string once = Shared().CodeBlocks(html);
  EXPECT_EQ(once, want);
  EXPECT_EQ(Shared().CodeBlocks(once), once) << "saving again changes nothing";
  EXPECT_EQ(Shared().CodeBlocks("<pre><code class=\"language-go\">x"),
            "<pre><code class=\"language-go\">x")
      << "an unclosed block stays";
}

}  // namespace
