// Markdown to HTML with cmark-gfm; headings get their ids by being rendered on their own
// and put back into the document as HTML.
#include "internal/markdown/markdown.hpp"

#include <mutex>
#include <set>
#include <vector>

#include "internal/markdown/cmark.hpp"
#include "lib/text/utf8.hpp"

namespace markdown {
namespace {

// Raw HTML is the author's own and stays.
constexpr int kOptions = CMARK_OPT_UNSAFE;
constexpr const char* kExtensions[] = {"table", "strikethrough", "autolink", "tasklist"};

cmark::Parser NewParser() {
  static std::once_flag registered;
  std::call_once(registered, cmark_gfm_core_extensions_ensure_registered);
  cmark::Parser parser(cmark_parser_new(kOptions));
  for (const char* name : kExtensions) {
    if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name)) {
      cmark_parser_attach_syntax_extension(parser.get(), extension);
    }
  }
  return parser;
}

// The text a reader sees in a heading: its text and code spans, in order.
std::string PlainText(cmark_node* heading) {
  std::string text;
  cmark::Iterator walk(cmark_iter_new(heading));
  for (cmark_event_type event; (event = cmark_iter_next(walk.get())) != CMARK_EVENT_DONE;) {
    cmark_node* node = cmark_iter_get_node(walk.get());
    const cmark_node_type type = cmark_node_get_type(node);
    if (event == CMARK_EVENT_ENTER && (type == CMARK_NODE_TEXT || type == CMARK_NODE_CODE)) {
      text += cmark_node_get_literal(node);
    }
  }
  return text;
}

// Each heading becomes the HTML of itself with its id in the opening tag.
void GiveHeadingsIDs(cmark_node* document, cmark_llist* extensions) {
  std::vector<cmark_node*> headings;
  cmark::Iterator walk(cmark_iter_new(document));
  for (cmark_event_type event; (event = cmark_iter_next(walk.get())) != CMARK_EVENT_DONE;) {
    cmark_node* node = cmark_iter_get_node(walk.get());
    if (event == CMARK_EVENT_ENTER && cmark_node_get_type(node) == CMARK_NODE_HEADING) {
      headings.push_back(node);
    }
  }
  walk.reset();

  std::set<std::string> taken;
  for (cmark_node* heading : headings) {
    // The second "Пример" is "пример-1", the third "пример-2".
    const std::string base = HeadingID(PlainText(heading));
    std::string id = base;
    for (int n = 1; !taken.insert(id).second; ++n) id = base + "-" + std::to_string(n);
    cmark::Text rendered(cmark_render_html(heading, kOptions, extensions));
    std::string html = rendered ? rendered.get() : "";
    // "<h2>..." becomes "<h2 id=\"...\">..."; ids hold no character that needs escaping.
    if (html.size() < 3) continue;
    html.insert(3, " id=\"" + id + "\"");
    cmark_node* block = cmark_node_new(CMARK_NODE_HTML_BLOCK);
    cmark_node_set_literal(block, html.c_str());
    cmark_node_replace(heading, block);
    cmark_node_free(heading);
  }
}

}  // namespace

std::string HeadingID(std::string_view text) {
  std::string id;
  bool gap = false;
  for (std::size_t offset = 0; offset < text.size();) {
    const text::CodePoint c = text::NextCodePoint(text, offset);
    if (!text::IsWordCharacter(c) && c != '_') {
      gap = !id.empty();
      continue;
    }
    if (gap) id.push_back('-');
    gap = false;
    text::AppendCodePoint(id, text::ToLower(c));
  }
  return id.empty() ? "section" : id;
}

std::string Render(std::string_view source, const highlight::Highlighter& highlighter) {
  cmark::Parser parser = NewParser();
  cmark_parser_feed(parser.get(), source.data(), source.size());
  cmark::Node document(cmark_parser_finish(parser.get()));
  cmark_llist* extensions = cmark_parser_get_syntax_extensions(parser.get());
  GiveHeadingsIDs(document.get(), extensions);
  cmark::Text html(cmark_render_html(document.get(), kOptions, extensions));
  return highlighter.CodeBlocks(html ? html.get() : "");
}

}  // namespace markdown
