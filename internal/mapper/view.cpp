// Presentation records as template values: one map per record, keyed by field name.
#include "internal/mapper/view.hpp"

#include <string>

#include "internal/helpers/links.hpp"

namespace mapper {
namespace {

// Previews carry PreviewText but no full text or meta fields, so a list template has only these
// keys to work with.
view::Value ConvertPreview(const dto::ArticlePreviewDTO& preview) {
  return view::Map{
      {"ID", preview.ID},
      {"URL", preview.URL},
      {"URLPath", helpers::PageLink("", "", preview.URL)},
      {"Title", preview.Title},
      {"PublishTime", preview.PublishTime},
      {"PreviewText", preview.PreviewText},
      {"Image", preview.Image},
      {"PublishTimeISO", preview.PublishTimeISO},
  };
}

// The loop shared by the list converters. Records keep their order, and no records give an empty
// list, not a missing value. Whatever convert returns must fit in a view::List.
template <class DTO, class Convert>
view::Value ConvertAll(const std::vector<DTO>& records, Convert convert) {
  view::List list;
  list.reserve(records.size());
  for (const auto& record : records) list.push_back(convert(record));
  return list;
}

}  // namespace

// URL stays as stored while URLPath is derived from it, so a template can show one and link with
// the other. Templates look values up by these key strings: a renamed key has to change in them
// too.
view::Value ConvertArticleDTOToView(const dto::ArticleDTO& article) {
  return view::Map{
      {"ID", article.ID},
      {"URL", article.URL},
      {"URLPath", helpers::PageLink("", "", article.URL)},
      {"Title", article.Title},
      {"PublishTime", article.PublishTime},
      {"Text", article.Text},
      {"Image", article.Image},
      {"MetaKeywords", article.MetaKeywords},
      {"MetaDescription", article.MetaDescription},
      {"PublishTimeISO", article.PublishTimeISO},
  };
}

view::Value ConvertArticleDTOsToView(const std::vector<dto::ArticleDTO>& articles) {
  return ConvertAll(articles, ConvertArticleDTOToView);
}

view::Value ConvertArticlePreviewDTOsToView(const std::vector<dto::ArticlePreviewDTO>& previews) {
  return ConvertAll(previews, ConvertPreview);
}

// ConvertTagDTOsToView runs this for each element, so a key added here appears for single tags and
// for lists alike.
view::Value ConvertTagDTOToView(const dto::TagDTO& tag) {
  return view::Map{{"ID", tag.ID},
                   {"URL", tag.URL},
                   {"URLPath", helpers::PageLink("", "", tag.URL)},
                   {"Tag", tag.Tag}};
}

view::Value ConvertTagDTOsToView(const std::vector<dto::TagDTO>& tags) {
  return ConvertAll(tags, ConvertTagDTOToView);
}

view::Value ConvertArticleFormToView(const models::ArticleForm& form) {
  // The range constructor makes one view value from each posted text, in the posted order.
  view::List tags(form.Tags.begin(), form.Tags.end());
  view::Map activeTags;
  // The map is keyed by text, so the numeric id has to be turned into decimal first: id 7 is
  // stored under "7". The flag is copied as it stands.
  for (const auto& [id, active] : form.ActiveTags) activeTags.emplace(std::to_string(id), active);
  return view::Map{
      {"ID", form.ID},
      {"Title", form.Title},
      {"Image", form.Image},
      {"URL", form.URL},
      {"Text", form.Text},
      {"Format", form.Format},
      {"PreviewText", form.PreviewText},
      {"MetaKeywords", form.MetaKeywords},
      {"MetaDescription", form.MetaDescription},
      {"IsActive", form.IsActive},
      {"PublishTime", form.PublishTime},
      {"Tags", std::move(tags)},
      {"ActiveTags", std::move(activeTags)},
  };
}

// No URLPath here, unlike ConvertTagDTOToView: the form gets back the address as it was entered.
view::Value ConvertTagFormToView(const models::TagForm& form) {
  return view::Map{{"ID", form.ID}, {"Tag", form.Tag}, {"URL", form.URL}};
}

// With no errors the map is empty, so a template can look up a field's message whether or not the
// form was refused.
view::Value ConvertValidateErrorsToView(const models::ValidateErrors& errors) {
  view::Map map;
  for (const auto& [key, message] : errors) map.emplace(key, message);
  return map;
}

}  // namespace mapper
