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
  std::string PublishTimeISO;  // RFC 3339 in UTC, e.g. "2021-03-05T09:04:05Z"
};

struct ArticlePreviewDTO {
  std::int64_t ID = 0;
  std::string URL;
  std::string Title;
  std::string PublishTime;
  std::string PreviewText;
  std::string Image;
  std::string PublishTimeISO;
};

}  // namespace dto
