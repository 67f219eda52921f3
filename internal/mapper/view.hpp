// Presentation records as template values: maps keyed by the records' field names.
#pragma once

#include <vector>

#include "internal/dto/article.hpp"
#include "internal/dto/tag.hpp"
#include "internal/models/article_form.hpp"
#include "internal/models/tag_form.hpp"
#include "internal/models/validate_errors.hpp"
#include "lib/view/value.hpp"

namespace mapper {

// A map with "ID", "URL", "URLPath" (the address percent-encoded as one path
// segment, for links; made once with the view data, so a cached page's links
// cost nothing per render), "Title", "PublishTime", "Text", "Image",
// "MetaKeywords", "MetaDescription" and "PublishTimeISO" (the RFC 3339 form of
// the publication time, for <time datetime> and machine-readable metadata).
view::Value ConvertArticleDTOToView(const dto::ArticleDTO& article);
// Lists of maps; previews carry "ID", "URL", "URLPath", "Title", "PublishTime",
// "PreviewText", "Image", "PublishTimeISO"; tags carry "ID", "URL", "URLPath", "Tag".
view::Value ConvertArticleDTOsToView(const std::vector<dto::ArticleDTO>& articles);
view::Value ConvertArticlePreviewDTOsToView(const std::vector<dto::ArticlePreviewDTO>& previews);
view::Value ConvertTagDTOToView(const dto::TagDTO& tag);
view::Value ConvertTagDTOsToView(const std::vector<dto::TagDTO>& tags);
// A form record keyed by its field names. In the article form "ActiveTags" is a
// map from the decimal id text to true, so a template finds a tag's flag with
// form.ActiveTags[tag.ID]; "Tags" is the list of posted texts.
view::Value ConvertArticleFormToView(const models::ArticleForm& form);
// "ID", "Tag", "URL".
view::Value ConvertTagFormToView(const models::TagForm& form);
// The messages of a refused form: a map from "Record.Field" to its message.
view::Value ConvertValidateErrorsToView(const models::ValidateErrors& errors);

}  // namespace mapper
