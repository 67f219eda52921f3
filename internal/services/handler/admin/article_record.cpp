/*
 * Completes posted dates and builds article records from forms; PublishTime takes the current time
 * as an argument, so its result depends on its inputs alone, while LocalNow is what reads the
 * clock.
 */
#include "internal/services/handler/admin/article_record.hpp"

#include <cstdio>

#include "internal/highlight/highlight.hpp"
#include "internal/mapper/article.hpp"
#include "internal/markdown/markdown.hpp"

namespace handler::admin {
namespace {

constexpr std::size_t kDateLength = 10;  // YYYY-MM-DD

std::string FormatLocal(const std::tm& time, const char* format) {
  char text[32];
  // strftime returns 0 when the text does not fit and leaves the buffer contents unspecified, so
  // that case gives an empty string.
  return std::strftime(text, sizeof text, format, &time) > 0 ? std::string(text) : std::string();
}

}  // namespace

bool KnownFormat(std::string_view format) noexcept {
  return format.empty() || format == kHTML || format == kMarkdown;
}

std::string PublishTime(const std::string& posted, const std::optional<std::string>& stored,
                        const std::tm& now) {
  // Only the length is tested, so "abc" also comes back unchanged.
  if (posted.size() != kDateLength) return posted;
  if (stored) {
    // The cut keeps the separating space: "2021-03-05 09:04:05" yields " 09:04:05", which goes
    // behind the posted date.
    if (stored->size() > kDateLength) return posted + stored->substr(kDateLength);
    return posted + " 00:00:00";
  }
  if (posted == FormatLocal(now, "%Y-%m-%d")) return posted + " " + FormatLocal(now, "%H:%M:%S");
  return posted + " 00:00:00";
}

models::Article ArticleToStore(const models::ArticleForm& form) {
  models::Article article = mapper::ConvertArticleFormToModel(form);
  const highlight::Highlighter& highlighter = highlight::Default();
  if (form.Format == kMarkdown) {
    article.Text = markdown::Render(form.Text, highlighter);
    article.Markdown = models::NullString::Of(form.Text);
  } else {
    article.Text = highlighter.CodeBlocks(form.Text);
  }
  return article;
}

std::tm LocalNow() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

}  // namespace handler::admin
