// The article form of the administration pages.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace models {

// Fields in declared order; texts stay exactly as posted (nothing trims them).
struct ArticleForm {
  std::int64_t ID = 0;  // set from the route, never from the body
  std::string Title;
  std::string Image;
  std::string URL;
  std::string Text;
  std::string PreviewText;
  std::string MetaKeywords;
  std::string MetaDescription;
  bool IsActive = false;
  std::string PublishTime;  // YYYY-MM-DD as the form writes it
  std::vector<std::string> Tags;  // posted tag ids, one element per posted value
  std::map<std::int64_t, bool> ActiveTags;  // tags shown as chosen; filled by the handlers
};

}  // namespace models
