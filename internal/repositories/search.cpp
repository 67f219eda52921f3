// The search index's statements and the mapping of their columns.
#include "internal/repositories/search.hpp"

#include <string_view>
#include <utility>

#include "internal/repositories/read.hpp"

namespace repositories {
namespace {

// Both name an article's tags in one text, which the index reads as words; a
// link to a deleted tag finds no tag and is left out.
constexpr std::string_view kActive =
    "SELECT a.id, a.url, a.publish_time, a.title, a.preview_text, a.text, "
    "(SELECT GROUP_CONCAT(t.tag SEPARATOR ' ') FROM article_tag at, tag t "
    "WHERE t.id = at.tag_id AND at.article_id = a.id) "
    "FROM article a "
    "WHERE a.is_active = 1";
// Has the same columns in the same order as kActive, because FillArticle reads both by position.
// An inactive article gives no row, just like an id that does not exist.
constexpr std::string_view kActiveByID =
    "SELECT a.id, a.url, a.publish_time, a.title, a.preview_text, a.text, "
    "(SELECT GROUP_CONCAT(t.tag SEPARATOR ' ') FROM article_tag at, tag t "
    "WHERE t.id = at.tag_id AND at.article_id = a.id) "
    "FROM article a "
    "WHERE a.id = ? AND a.is_active = 1 "
    "LIMIT 1";
// Does not look at the articles themselves, so the ids can include inactive ones.
constexpr std::string_view kArticleIDsByTagID =
    "SELECT article_id FROM article_tag WHERE tag_id = ?";

error::Result<void> FillArticle(const sql::Row& row, models::SearchArticle& a) {
  // GROUP_CONCAT over no rows is NULL, so an article without tags needs a NullString here;
  // scanning NULL into a plain string is an error.
  models::NullString tags;
  if (auto scanned = row.Scan(a.ID, a.URL, a.PublishTime, a.Title, a.PreviewText, a.Text, tags);
      !scanned) {
    return scanned;
  }
  a.Tags = std::move(tags.String);
  return {};
}

}  // namespace

// Converts one row at a time and hands it straight to each, so no list of all the texts is built
// here. An error from the conversion or from each is returned to Stream as the row's result.
error::Result<void> searchRepository::StreamActive(
    const context::Context& ctx,
    const std::function<error::Result<void>(models::SearchArticle)>& each) const {
  return db->Stream(ctx, kActive, {}, [&](const sql::Row& row) -> error::Result<void> {
    models::SearchArticle article;
    if (auto filled = FillArticle(row, article); !filled) return filled;
    return each(std::move(article));
  });
}

error::Result<std::optional<models::SearchArticle>> searchRepository::GetActiveByID(
    const context::Context& ctx, std::int64_t id) const {
  auto article = ReadOne<models::SearchArticle>(db->Query(ctx, kActiveByID, {id}), FillArticle);
  // Has to come before the general error check: no row is a normal answer here, an empty optional,
  // while any other error is passed on as a failure.
  if (!article && article.error().IsNoRows()) return std::optional<models::SearchArticle>();
  if (!article) return error::Fail(std::move(article.error()));
  return std::optional<models::SearchArticle>(std::move(*article));
}

error::Result<std::vector<std::int64_t>> searchRepository::GetArticleIDsByTagID(
    const context::Context& ctx, std::int64_t tagID) const {
  // A tag without links gives an empty list, not an error.
  return ReadList<std::int64_t>(db->Query(ctx, kArticleIDsByTagID, {tagID}),
                                [](const sql::Row& row, std::int64_t& id) { return row.Scan(id); });
}

}  // namespace repositories
