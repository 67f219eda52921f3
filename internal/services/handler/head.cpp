// Head metadata of the reader pages, kept in their cached view data.
#include "internal/services/handler/head.hpp"

#include <utility>

namespace handler {

void AddPageHead(view::Map& data, PageHead head) {
  data.emplace("metaTitle", std::move(head.title));
  data.emplace("canonicalURL", std::move(head.link));
  data.emplace("ogType", head.type);
  data.emplace("ogDescription", std::move(head.description));
  data.emplace("ogImage", std::move(head.image));
}

}  // namespace handler
