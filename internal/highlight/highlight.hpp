// Syntax highlighting of the code examples in articles, done when an article is saved.
//
// What it promises: every character of the code comes back, HTML-escaped (& < > "), and
// the runs the language definition recognises (keywords, strings, comments, numbers, ...)
// are wrapped in <span class="hl-KIND">, with KIND one of the names of kStyles. Code in a
// language it does not know, and code that is not valid UTF-8, comes back escaped and
// without spans. Never fails: highlighting is decoration.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace highlight {

// The kinds a span can have, as its class "hl-" + name.
inline constexpr std::array<std::string_view, 11> kStyles = {
    "keyword",         "string",   "string-escape", "comment",  "number",  "misc",
    "comment-keyword", "variable", "error",         "addition", "deletion"};

// Highlights with the definitions libt3highlight ships and our own ones (Go, SQL) from a
// directory. Languages are loaded on first use and kept. Safe to use from any thread.
class Highlighter {
 public:
  // `languageDirectory` holds our own definitions, "<name>.lang".
  explicit Highlighter(std::string languageDirectory);
  ~Highlighter();
  Highlighter(const Highlighter&) = delete;
  Highlighter& operator=(const Highlighter&) = delete;

  // The code as HTML text for inside <code>. `language` is a name as written after a
  // Markdown fence or in class="language-x" ("cpp", "go", "php", "bash", ...), in any case.
  std::string Code(std::string_view language, std::string_view code) const;

  // HTML with each <pre><code class="language-x">...</code></pre> highlighted. The block's
  // text is HTML: its character references are read, and a block that holds markup other
  // than spans this highlighter made is left as it is. Running it again on its own output
  // gives the same text.
  std::string CodeBlocks(std::string_view html) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Where Default reads our own definitions from: "../../internal/highlight/
// languages" (relative to cmd/app, like the templates) unless SetDefaultFolder
// named another folder before the first call to Default.
inline constexpr std::string_view kDefaultFolder = "../../internal/highlight/languages";
void SetDefaultFolder(std::string folder);

// The highlighter of the running server, made at its first use.
const Highlighter& Default();

}  // namespace highlight
