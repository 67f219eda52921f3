// The text of an article body as the index reads it.
#include "internal/search/plain_text.hpp"

#include <gtest/gtest.h>

namespace {

TEST(PlainTextTest, KeepsWhatAReaderReads) {
  struct Case {
    const char* html;
    const char* text;
  };
  const Case cases[] = {
      {"<p>один</p><p>два</p>", "один два"},
      {"<h2>Заголовок</h2>\n<ul><li>a</li><li>b</li></ul>", "Заголовок a b"},
      // Formatting inside a line joins the words around it.
      {"<b>Go</b>lang, <code>std::map</code> и <a href=\"/x\">ссылка</a>",
       "Golang, std::map и ссылка"},
      {"<pre><code>func main() {\n\treturn &amp;x\n}</code></pre>", "func main() { return &x }"},
      {"&laquo;ёлка&raquo; &mdash; &#1046;&#x416; &amp;&nbsp;&lt;b&gt;", "«ёлка» — ЖЖ & <b>"},
      // Unknown or broken references, a lone "<" and a ">" in an attribute.
      {"&nosuch; &#xZZ; a < b <img alt=\"a>b\">c", "&nosuch; &#xZZ; a < b c"},
      {"<script>var s = '<p>нет</p>';</script>да<style>p{}</style><!-- нет -->да", "да да"},
      {"  <p>  много\n\n  пробелов  </p>  ", "много пробелов"},
      {"<p>оборвано <b", "оборвано"},
      {"&#0; &#xD800;", "\uFFFD \uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(search::PlainText(c.html), c.text) << c.html;
}

}  // namespace
