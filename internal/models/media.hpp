// The stored record of an uploaded picture.
#pragma once

#include <cstdint>
#include <string>

namespace models {

struct Media {
  std::int64_t ID = 0;
  std::string Hash;        // hex SHA-256 of the uploaded bytes; names the stored files
  std::string Name;        // the file name it was uploaded under
  std::string Type;        // its media type ("image/jpeg")
  std::int64_t Width = 0;  // upright, as uploaded
  std::int64_t Height = 0;
  std::int64_t Bytes = 0;  // the size of the upload
  std::string CreatedAt;   // YYYY-MM-DD HH:MM:SS as the database gives it

  bool operator==(const Media&) const = default;
};

// An article whose text or cover shows a picture.
struct MediaUse {
  std::int64_t ID = 0;
  std::string Title;

  bool operator==(const MediaUse&) const = default;
};

}  // namespace models
