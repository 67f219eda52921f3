// What the head of a reader page tells search engines and link previews.
#pragma once

#include <string>
#include <string_view>

#include "lib/view/value.hpp"

namespace handler {

struct PageHead {
  std::string title;        // the page's own title as plain text; empty on the main page
  std::string link;         // the canonical absolute address
  std::string_view type;    // the Open Graph type: "website" or "article"
  std::string description;  // for link previews; empty leaves it out
  std::string image;        // an absolute picture address, or empty
};

// Adds "metaTitle", "canonicalURL", "ogType", "ogDescription" and "ogImage" to
// a page's view data; the keys the page already has are left as they are.
void AddPageHead(view::Map& data, PageHead head);

}  // namespace handler
