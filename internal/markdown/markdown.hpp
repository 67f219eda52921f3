// Articles written in Markdown: the source the author keeps and the HTML every page shows.
//
// What it promises: GitHub-flavoured Markdown (tables, strikethrough, autolinks, task
// lists) becomes HTML; raw HTML inside it is kept as written (the author is trusted);
// the text of code blocks and code spans is escaped, so `#include <vector>` and `&` read
// as written; fenced code blocks with a language are highlighted (internal/highlight);
// every heading gets an id made from its text, unique within the article, so a link can
// point at it. It is run when an article is saved or previewed, never for a reader's
// request. Safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

#include "internal/highlight/highlight.hpp"

namespace markdown {

// The HTML of `source`. Never fails: any text is Markdown.
std::string Render(std::string_view source, const highlight::Highlighter& highlighter);

// The id of a heading with this text: letters of any script, digits and "_", lower-cased,
// each run of anything else one "-", none at the ends; "section" when nothing is left.
std::string HeadingID(std::string_view text);

}  // namespace markdown
