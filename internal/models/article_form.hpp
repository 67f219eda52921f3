// The article form of the administration pages.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/form/fields.hpp"

namespace models {

// Fields in declared order; texts stay exactly as posted (nothing trims them).
struct ArticleForm {
  std::int64_t ID = 0;  // set from the route, never from the body
  std::string Title;
  std::string Image;
  std::string URL;
  std::string Text;    // HTML, or the Markdown source when Format is "markdown"
  std::string Format;  // "html" or "markdown"; empty (a client that sends none) is HTML
  std::string PreviewText;
  std::string MetaKeywords;
  std::string MetaDescription;
  bool IsActive = false;
  std::string PublishTime;                  // YYYY-MM-DD as the form writes it
  std::vector<std::string> Tags;            // posted tag ids, one element per posted value
  std::map<std::int64_t, bool> ActiveTags;  // tags shown as chosen; filled by the handlers
};

}  // namespace models

// The bound and validated fields; ID and ActiveTags are never read from a body.
template <>
struct form::Fields<models::ArticleForm> {
  using F = form::Field<models::ArticleForm>;
  using R = models::ArticleForm;
  static constexpr std::string_view record = "ArticleForm";
  static constexpr std::array<F, 11> list{{
      {"Title", "title", "required,max=255", &R::Title},
      {"Image", "image", "uri,max=255", &R::Image},
      {"URL", "url", "required,max=255", &R::URL},
      {"Text", "text", "required", &R::Text},
      {"Format", "format", "", &R::Format},
      {"PreviewText", "preview_text", "max=255", &R::PreviewText},
      {"MetaKeywords", "meta_keywords", "max=255", &R::MetaKeywords},
      {"MetaDescription", "meta_description", "max=255", &R::MetaDescription},
      {"IsActive", "is_active", "", &R::IsActive},
      {"PublishTime", "publish_time", "required", &R::PublishTime},
      {"Tags", "tag", "", &R::Tags},
  }};
};
