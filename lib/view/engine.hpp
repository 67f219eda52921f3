// The HTML template engine: a set of named templates loaded once from a directory tree.
//
// Template language:
//   {{ expr }}            inserts a value, escaped for its place in the HTML
//   {# comment #}         dropped
//   {% if e %} {% elif e %} {% else %} {% endif %}
//   {% for x in e %} {% else %} {% endfor %}      else runs when e is empty or missing;
//                         "for i, x in list" gives the zero-based position and the item,
//                         "for k in map" the keys, "for k, v in map" keys and values, in key order;
//                         loop.index0, loop.index, loop.length, loop.first, loop.last
//   {% include "name" %}  renders another template of the set with the same view data
//   A "-" after an opening or before a closing delimiter ({{- -}} {%- -%} {#- -#})
//   removes the white space before or after the tag.
// Expressions: "text" or 'text' (escapes \" \' \\ \n \t), integers (-12), true, false;
// names from the view data and loop variables; a.Field and a[key] on maps (an integer key
// looks up its decimal text), a[i] on lists; f(x, y) for registered functions; len(x)
// (characters of a text, items of a list or map); not, and, or (and/or yield the operand
// that decides, as in Python); == != < <= > >=; parentheses. A missing key or index is
// null: it inserts nothing and is false. False are null, false, 0, "", empty list and map.
//   "{{-" is always a trim mark: write {{ -3 }} for a negative literal.
// Escaping contexts (decided at parse time): HTML text; title/textarea text;
// quoted and unquoted attribute values (an empty unquoted value writes "");
// URL attributes (href, src, action, formaction, poster, cite, ... and names with
// src/uri/url): a value at the start of a URL whose scheme is not http, https or
// mailto becomes "about:invalid#blocked", the rest is percent-encoded; JavaScript
// (script elements, on* attributes): values become JSON literals with < > & and
// quotes escaped, or escaped string bodies inside '...' and "..."; CSS (style
// elements and attributes): plain values pass, others become "blocked", CSS
// strings get hex escapes and url(...) is treated as a URL. Character references
// in attribute text are decoded before the JS/CSS/URL context is worked out.
// Trusted HTML is written unchanged in HTML text only.
// Parse errors: an insertion in a tag or attribute name, an end tag, an HTML,
// JS or CSS comment, a JS regular expression or template literal; if branches
// or a for body that end in different contexts; {{ embed() }} or {% include %}
// outside HTML text; a template that ends anywhere but in HTML text; a call of
// an unregistered function. Errors read "template: <name>:<line>: <what>".
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/error/error.hpp"
#include "lib/view/function.hpp"
#include "lib/view/value.hpp"

namespace view {

// Loads every "<name><extension>" file below a directory as the template
// "<name>" and renders a page inside a layout. Functions are registered before
// Load; after Load the engine is read-only and Render is safe from any thread.
class Engine {
 public:
  // The name under which a layout writes its page: {{ embed() }}.
  static constexpr std::string_view kLayoutFunction = "embed";

  Engine(std::string directory, std::string extension);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Registers (or replaces) a function. Must be called before Load.
  void AddFunc(std::string name, Function function);

  // Registers `name` as a function of one argument that returns its text marked
  // as trusted HTML. The engine does this without copying the text, so a large
  // article body costs nothing per render. Must be called before Load.
  void AddTrustedHtmlFunc(std::string name);

  // Registers `name` as a function of one argument that writes its text escaped,
  // except that each exact "<br>" becomes a line break, in HTML text; elsewhere
  // the text is escaped whole. Like AddTrustedHtmlFunc it works on the text in
  // place, so a render costs no copy. Must be called before Load.
  void AddLineBreakTextFunc(std::string name);

  // Parses the templates once; later calls do nothing. The first unreadable
  // file or parse error stops the walk and is returned; templates parsed
  // before it stay usable.
  error::Result<void> Load();

  // Appends the page `name` rendered inside `layout` (or alone when `layout`
  // is empty) to `out`. On failure `out` holds a partial page the caller drops.
  // Loads first if nobody did. Fails with "render: template <name> does not
  // exist", "render: layout <layout> does not exist" or a failure of the layout;
  // a failure of the page inside a layout is written, HTML-escaped, where the
  // layout calls embed(), and the render goes on. Without a layout embed()
  // writes "layout called unexpectedly.". Never changes `data`; allocates only
  // when `out` must grow or a function returns a new value.
  error::Result<void> Render(std::string& out, std::string_view name, const ViewData& data,
                             std::string_view layout) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace view
