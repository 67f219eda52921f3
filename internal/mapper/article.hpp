// Conversions of stored article records into presentation records.
#pragma once

#include <vector>

#include "internal/dto/article.hpp"
#include "internal/models/article.hpp"
#include "lib/error/error.hpp"

namespace mapper {

// Each conversion fails with the date parser's failure when a PublishTime
// cannot be read; a list conversion then returns no list at all.
error::Result<dto::ArticleDTO> ConvertArticleModelToDTO(const models::Article& article);
error::Result<std::vector<dto::ArticleDTO>> ConvertArticleModelsToDTO(
    const std::vector<models::Article>& articles);
error::Result<std::vector<dto::ArticlePreviewDTO>> ConvertArticlePreviewModelsToDTO(
    const std::vector<models::ArticlePreview>& previews);

}  // namespace mapper
