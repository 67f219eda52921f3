// Presentation records of articles: every field ready to print.
#pragma once

#include <cstdint>
#include <string>

namespace dto {

struct ArticleDTO {
  std::int64_t ID = 0;
  std::string URL;
  std::string Title;
  std::string PublishTime;  // long Russian date, e.g. "5 марта 2021"
  std::string Text;
  std::string Image;
  std::string MetaKeywords;
  std::string MetaDescription;
};

struct ArticlePreviewDTO {
  std::int64_t ID = 0;
  std::string URL;
  std::string Title;
  std::string PublishTime;
  std::string PreviewText;
  std::string Image;
};

}  // namespace dto
