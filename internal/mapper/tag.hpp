// Conversion of stored tag records into presentation records.
#pragma once

#include <vector>

#include "internal/dto/tag.hpp"
#include "internal/models/tag.hpp"

namespace mapper {

std::vector<dto::TagDTO> ConvertTagModelsToDTO(const std::vector<models::Tag>& tags);

}  // namespace mapper
