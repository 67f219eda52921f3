// Stored tag records to presentation records, field by field.
#include "internal/mapper/tag.hpp"

namespace mapper {

std::vector<dto::TagDTO> ConvertTagModelsToDTO(const std::vector<models::Tag>& tags) {
  std::vector<dto::TagDTO> result;
  result.reserve(tags.size());
  for (const auto& tag : tags) result.push_back({.ID = tag.ID, .URL = tag.URL, .Tag = tag.Tag});
  return result;
}

}  // namespace mapper
