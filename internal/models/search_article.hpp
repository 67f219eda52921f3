// An article as the search index reads it.
#pragma once

#include <cstdint>
#include <string>

#include "internal/models/nullable.hpp"

namespace models {

// The parts of an active article that are searched, and what a result shows.
struct SearchArticle {
  std::int64_t ID = 0;
  std::string URL;
  std::string PublishTime;  // YYYY-MM-DD HH:MM:SS as the database gives it
  std::string Title;
  NullString PreviewText;
  std::string Text;  // the body as stored: HTML
  std::string Tags;  // the names of its tags, separated by blanks

  bool operator==(const SearchArticle&) const = default;
};

}  // namespace models
