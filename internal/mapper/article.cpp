// Stored article records to presentation records: Russian dates, NULL as empty text.
#include "internal/mapper/article.hpp"

#include "internal/helpers/datetime.hpp"

namespace mapper {
namespace {

// The Russian date to print and the machine-readable one beside it.
struct PrintedDate {
  // For "2021-03-05 09:04:05" this is "5 марта 2021"; the time of day is not shown.
  std::string Long;
  // For the same stored text this is "2021-03-05T09:04:05Z".
  std::string ISO;
};

// Parses once and formats twice, so both texts describe the same moment. A parse failure is moved
// into the result, and the converters below pass it on unchanged.
error::Result<PrintedDate> PrintDate(const std::string& stored) {
  auto parsed = helpers::ParseDateTime(stored);
  if (!parsed) return error::Fail(std::move(parsed.error()));
  return PrintedDate{helpers::FormatDateStr(*parsed), helpers::FormatDateTimeRFC3339(*parsed)};
}

// Reads String without looking at Valid: a NULL text becomes empty because a default NullString
// holds an empty string.
error::Result<dto::ArticlePreviewDTO> ConvertPreview(const models::ArticlePreview& preview) {
  auto date = PrintDate(preview.PublishTime);
  if (!date) return error::Fail(std::move(date.error()));
  // Designated initializers must follow the order in which the fields are declared, so reordering
  // the DTO means reordering this list too.
  return dto::ArticlePreviewDTO{
      .ID = preview.ID,
      .URL = preview.URL,
      .Title = preview.Title,
      .PublishTime = std::move(date->Long),
      .PreviewText = preview.PreviewText.String,
      .Image = preview.Image.String,
      .PublishTimeISO = std::move(date->ISO),
  };
}

// DTO comes first because it cannot be deduced and callers must name it; Model and Convert follow
// from the arguments. The result keeps the order of the input, and an empty input gives an empty
// list, not a failure.
template <class DTO, class Model, class Convert>
error::Result<std::vector<DTO>> ConvertAll(const std::vector<Model>& models, Convert convert) {
  std::vector<DTO> result;
  result.reserve(models.size());
  for (const auto& model : models) {
    auto converted = convert(model);
    // The first failure ends the loop, and the records converted so far are dropped with the local
    // vector.
    if (!converted) return error::Fail(std::move(converted.error()));
    result.push_back(std::move(*converted));
  }
  return result;
}

// Reverses the reading of NULL as empty text, so an optional field that was NULL is NULL again
// after a trip through the form. Only a text of length zero counts: three spaces are stored as
// they are.
models::NullString NullIfEmpty(const std::string& text) {
  return text.empty() ? models::NullString{} : models::NullString::Of(text);
}

}  // namespace

error::Result<dto::ArticleDTO> ConvertArticleModelToDTO(const models::Article& article) {
  auto date = PrintDate(article.PublishTime);
  if (!date) return error::Fail(std::move(date.error()));
  return dto::ArticleDTO{
      .ID = article.ID,
      .URL = article.URL,
      .Title = article.Title,
      .PublishTime = std::move(date->Long),
      .Text = article.Text,
      .Image = article.Image.String,
      .MetaKeywords = article.MetaKeywords.String,
      .MetaDescription = article.MetaDescription.String,
      .PublishTimeISO = std::move(date->ISO),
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

error::Result<models::ArticleForm> ConvertArticleModelToForm(const models::Article& article,
                                                             const std::vector<models::Tag>& tags) {
  // Parsed before the form is built, so an unreadable date leaves no half-filled form. The form
  // keeps only the day: "2021-03-05 09:04:05" becomes "2021-03-05".
  auto published = helpers::ParseDateTime(article.PublishTime);
  if (!published) return error::Fail(std::move(published.error()));
  models::ArticleForm form{
      .ID = article.ID,
      .Title = article.Title,
      .Image = article.Image.String,
      .URL = article.URL,
      // An article written in Markdown is edited as its source.
      .Text = article.Markdown.Valid ? article.Markdown.String : article.Text,
      .Format = article.Markdown.Valid ? "markdown" : "html",
      .PreviewText = article.PreviewText.String,
      .MetaKeywords = article.MetaKeywords.String,
      .MetaDescription = article.MetaDescription.String,
      .IsActive = article.IsActive,
      .PublishTime = helpers::FormatDateForm(*published),
      .Tags = {},
      .ActiveTags = {},
  };
  // Only chosen tags get an entry, so an id that is missing from the map means not chosen; a
  // repeated tag sets the same entry again.
  for (const auto& tag : tags) form.ActiveTags[tag.ID] = true;
  return form;
}

// Cannot fail, since nothing is parsed: PublishTime passes through as text, and Format is not
// consulted.
models::Article ConvertArticleFormToModel(const models::ArticleForm& form) {
  return models::Article{
      .ID = form.ID,
      .URL = form.URL,
      .Title = form.Title,
      .PublishTime = form.PublishTime,
      .Text = form.Text,
      .PreviewText = NullIfEmpty(form.PreviewText),
      .IsActive = form.IsActive,
      .Image = NullIfEmpty(form.Image),
      .MetaKeywords = NullIfEmpty(form.MetaKeywords),
      .MetaDescription = NullIfEmpty(form.MetaDescription),
      .Markdown = {},
  };
}

}  // namespace mapper
