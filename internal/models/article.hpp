// The stored article records.
#pragma once

#include <cstdint>
#include <string>

#include "internal/models/nullable.hpp"

namespace models {

struct Article {
  std::int64_t ID = 0;
  std::string URL;
  std::string Title;
  std::string PublishTime;  // YYYY-MM-DD HH:MM:SS as the database gives it
  std::string Text;
  NullString PreviewText;
  bool IsActive = false;
  NullString Image;
  NullString MetaKeywords;
  NullString MetaDescription;
  // The source of an article written in Markdown, from which Text was rendered;
  // absent for an article written in HTML.
  NullString Markdown;

  bool operator==(const Article&) const = default;
};

// The short form used in lists; only read, never written.
struct ArticlePreview {
  std::int64_t ID = 0;
  std::string URL;
  std::string Title;
  std::string PublishTime;
  NullString PreviewText;
  NullString Image;

  bool operator==(const ArticlePreview&) const = default;
};

}  // namespace models
