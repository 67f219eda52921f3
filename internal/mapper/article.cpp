// Stored article records to presentation records: Russian dates, NULL as empty text.
#include "internal/mapper/article.hpp"

#include "internal/helpers/datetime.hpp"

namespace mapper {
namespace {

error::Result<std::string> LongDate(const std::string& stored) {
  auto parsed = helpers::ParseDateTime(stored);
  if (!parsed) return error::Fail(std::move(parsed.error()));
  return helpers::FormatDateStr(*parsed);
}

error::Result<dto::ArticlePreviewDTO> ConvertPreview(const models::ArticlePreview& preview) {
  auto date = LongDate(preview.PublishTime);
  if (!date) return error::Fail(std::move(date.error()));
  return dto::ArticlePreviewDTO{
      .ID = preview.ID,
      .URL = preview.URL,
      .Title = preview.Title,
      .PublishTime = std::move(*date),
      .PreviewText = preview.PreviewText.String,
      .Image = preview.Image.String,
  };
}

template <class DTO, class Model, class Convert>
error::Result<std::vector<DTO>> ConvertAll(const std::vector<Model>& models, Convert convert) {
  std::vector<DTO> result;
  result.reserve(models.size());
  for (const auto& model : models) {
    auto converted = convert(model);
    if (!converted) return error::Fail(std::move(converted.error()));
    result.push_back(std::move(*converted));
  }
  return result;
}

}  // namespace

error::Result<dto::ArticleDTO> ConvertArticleModelToDTO(const models::Article& article) {
  auto date = LongDate(article.PublishTime);
  if (!date) return error::Fail(std::move(date.error()));
  return dto::ArticleDTO{
      .ID = article.ID,
      .URL = article.URL,
      .Title = article.Title,
      .PublishTime = std::move(*date),
      .Text = article.Text,
      .Image = article.Image.String,
      .MetaKeywords = article.MetaKeywords.String,
      .MetaDescription = article.MetaDescription.String,
  };
}

error::Result<std::vector<dto::ArticleDTO>> ConvertArticleModelsToDTO(
    const std::vector<models::Article>& articles) {
  return ConvertAll<dto::ArticleDTO>(articles, ConvertArticleModelToDTO);
}

error::Result<std::vector<dto::ArticlePreviewDTO>> ConvertArticlePreviewModelsToDTO(
    const std::vector<models::ArticlePreview>& previews) {
  return ConvertAll<dto::ArticlePreviewDTO>(previews, ConvertPreview);
}

}  // namespace mapper
