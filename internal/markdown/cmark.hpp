// cmark-gfm behind owning handles: the one place that includes its C headers.
#pragma once

#include <cstdlib>
#include <memory>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

namespace markdown::cmark {

struct ParserDeleter {
  void operator()(cmark_parser* parser) const noexcept { cmark_parser_free(parser); }
};
struct NodeDeleter {
  void operator()(cmark_node* node) const noexcept { cmark_node_free(node); }
};
struct IteratorDeleter {
  void operator()(cmark_iter* iterator) const noexcept { cmark_iter_free(iterator); }
};
// Rendered text comes from the library's default allocator, which is malloc.
struct TextDeleter {
  void operator()(char* text) const noexcept { std::free(text); }
};

// A parser with its attached extensions; the extensions live as long as the process.
using Parser = std::unique_ptr<cmark_parser, ParserDeleter>;
// A document (or a node unlinked from one): freeing it frees its children.
using Node = std::unique_ptr<cmark_node, NodeDeleter>;
using Iterator = std::unique_ptr<cmark_iter, IteratorDeleter>;
using Text = std::unique_ptr<char, TextDeleter>;

}  // namespace markdown::cmark
