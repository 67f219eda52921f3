// Conversions of stored article records into presentation records and the admin form.
#pragma once

#include <vector>

#include "internal/dto/article.hpp"
#include "internal/models/article.hpp"
#include "internal/models/article_form.hpp"
#include "internal/models/tag.hpp"
#include "lib/error/error.hpp"

namespace mapper {

// Each conversion fails with the date parser's failure when a PublishTime
// cannot be read; a list conversion then returns no list at all.
error::Result<dto::ArticleDTO> ConvertArticleModelToDTO(const models::Article& article);
error::Result<std::vector<dto::ArticleDTO>> ConvertArticleModelsToDTO(
    const std::vector<models::Article>& articles);
error::Result<std::vector<dto::ArticlePreviewDTO>> ConvertArticlePreviewModelsToDTO(
    const std::vector<models::ArticlePreview>& previews);

// The form of a stored article: NULL texts become empty, the stored date-time
// becomes YYYY-MM-DD, and every id of `tags` is chosen in ActiveTags (Tags stays
// empty). An article with a Markdown source shows that source as its text and
// "markdown" as its format, any other "html". Fails with the date parser's
// failure and returns no form.
error::Result<models::ArticleForm> ConvertArticleModelToForm(const models::Article& article,
                                                             const std::vector<models::Tag>& tags);
// The record to store: fields copied by name, the date text as posted; the
// optional texts (preview, image, keywords, description) are NULL exactly when
// empty. Tags and ActiveTags have no counterpart; the text is copied as posted
// and no Markdown source is set (the handlers render it).
models::Article ConvertArticleFormToModel(const models::ArticleForm& form);

}  // namespace mapper
