// Markdown to HTML: what an author writes comes out as a reader should see it.
#include "internal/markdown/markdown.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Built on the first call and shared by the tests after it, so the language definitions are loaded
// once per run. BLOG_SOURCE_DIR must be set to the root of the source tree, because the path is
// put together from it.
const highlight::Highlighter& Languages() {
  static const highlight::Highlighter highlighter(std::string(std::getenv("BLOG_SOURCE_DIR")) +
                                                  "/internal/highlight/languages");
  return highlighter;
}

// Binds the shared highlighter, so a test passes only its Markdown.
std::string Render(const std::string& source) { return markdown::Render(source, Languages()); }

// Each row compares the whole output, final newline included, so a change in the library's markup
// shows up here as well.
TEST(Markdown, RendersTheGitHubFlavour) {
  const struct {
    const char* name;
    const char* source;
    const char* want;
  } cases[] = {
      {"paragraph with emphasis", "Текст *курсивом* и **жирно**.",
       "<p>Текст <em>курсивом</em> и <strong>жирно</strong>.</p>\n"},
      {"table", "| a | b |\n|---|--:|\n| 1 | 2 |",
       "<table>\n<thead>\n<tr>\n<th>a</th>\n<th align=\"right\">b</th>\n</tr>\n</thead>\n"
       "<tbody>\n<tr>\n<td>1</td>\n<td align=\"right\">2</td>\n</tr>\n</tbody>\n</table>\n"},
      {"strikethrough", "~~было~~ стало", "<p><del>было</del> стало</p>\n"},
      {"autolink", "см. https://example.org/a?b=1",
       "<p>см. <a href=\"https://example.org/a?b=1\">https://example.org/a?b=1</a></p>\n"},
      {"task list", "- [x] готово\n- [ ] нет",
       "<ul>\n<li><input type=\"checkbox\" checked=\"\" disabled=\"\" /> готово</li>\n"
       "<li><input type=\"checkbox\" disabled=\"\" /> нет</li>\n</ul>\n"},
      {"raw HTML is the author's", "<div class=\"note\">Заметка</div>\n\nи <kbd>Ctrl</kbd>",
       "<div class=\"note\">Заметка</div>\n<p>и <kbd>Ctrl</kbd></p>\n"},
      {"code span", "`std::vector<epoll_event>` & `a && b`",
       "<p><code>std::vector&lt;epoll_event&gt;</code> &amp; <code>a &amp;&amp; b</code></p>\n"},
      {"fence without a language", "```\n#include <vector>\n```",
       "<pre><code>#include &lt;vector&gt;\n</code></pre>\n"},
      {"fence of an unknown language", "```brainfuck\na < b & c\n```",
       "<pre><code class=\"language-brainfuck\">a &lt; b &amp; c\n</code></pre>\n"},
  };
  // EXPECT_EQ does not stop the loop: every row runs, and the name tells which one differed.
  for (const auto& c : cases) {
    EXPECT_EQ(Render(c.source), c.want) << c.name;
  }
}

// Escaping and highlighting have to work together: "<vector>" must come out escaped exactly once
// inside its span, and "<epoll_event>" escaped with no span at all.
TEST(Markdown, FencedCodeKeepsItsTextAndIsHighlighted) {
  EXPECT_EQ(
      Render("```cpp\n#include <vector>\nstd::vector<epoll_event> events; // a & b\n```"),
      "<pre><code class=\"language-cpp\"><span class=\"hl-misc\">#include</span> "
      "<span class=\"hl-string\">&lt;vector&gt;</span>\n"
      "std::vector&lt;epoll_event&gt; events; <span class=\"hl-comment\">// a &amp; b</span>\n"
      "</code></pre>\n");
}

// The colon, the space and the backtick between "Пример" and "epoll_wait" give a single "-". That
// id differs from plain "пример", so the next heading still gets "пример" and the one after it
// "пример-1", although its level is different. "!!!" leaves no word characters and falls back to
// "section".
TEST(Markdown, HeadingsGetUniqueIDsFromTheirText) {
  EXPECT_EQ(Render("# Ввод-вывод в Linux\n\n## Пример: `epoll_wait`\n\n## Пример\n\n### Пример\n\n"
                   "## !!!"),
            "<h1 id=\"ввод-вывод-в-linux\">Ввод-вывод в Linux</h1>\n"
            "<h2 id=\"пример-epoll_wait\">Пример: <code>epoll_wait</code></h2>\n"
            "<h2 id=\"пример\">Пример</h2>\n"
            "<h3 id=\"пример-1\">Пример</h3>\n"
            "<h2 id=\"section\">!!!</h2>\n");
}

// Covers runs inside and at the ends: "++" gives one "-" in "c-20", while the outer spaces and the
// final "!" give none. Empty text and bytes that are not UTF-8 both end as "section".
TEST(HeadingID, LettersOfAnyScriptAndDigits) {
  const std::pair<const char*, const char*> cases[] = {
      {"Hello, World!", "hello-world"},
      {"  Асинхронный ввод/вывод  ", "асинхронный-ввод-вывод"},
      {"C++20 и std::ranges", "c-20-и-std-ranges"},
      {"", "section"},
      {"\xff\xfe", "section"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(markdown::HeadingID(text), want) << text;
}

}  // namespace
