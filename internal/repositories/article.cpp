// The article statements and the mapping of their columns to records.
#include "internal/repositories/article.hpp"

#include <string_view>

#include "internal/repositories/read.hpp"

namespace repositories {

namespace {

// Scan assigns by position, so the column order here and in FillPreview must change together.
// Articles with the same publish_time have no fixed order among themselves.
constexpr std::string_view kGetAllPreview =
    "SELECT id, url, publish_time, title, preview_text, image "
    "FROM article "
    "WHERE is_active = 1 "
    "ORDER BY publish_time DESC";
// No filter on is_active: inactive articles are listed too.
constexpr std::string_view kGetAll =
    "SELECT id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, "
    "is_active, markdown "
    "FROM article "
    "ORDER BY publish_time DESC";
// Gives one row per matching link, so an article linked twice to the same tag would appear twice.
constexpr std::string_view kGetPreviewByTagID =
    "SELECT a.id, a.url, a.publish_time, a.title, a.preview_text, a.image "
    "FROM article a, article_tag at "
    "WHERE a.is_active = 1 AND at.article_id = a.id AND at.tag_id = ? "
    "ORDER BY a.publish_time DESC";
// Finds inactive articles as well; a caller that must not show them has to look at IsActive.
constexpr std::string_view kGetByURL =
    "SELECT id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, "
    "is_active, markdown "
    "FROM article "
    "WHERE url = ? "
    "LIMIT 1";
constexpr std::string_view kGetByID =
    "SELECT id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, "
    "is_active, markdown "
    "FROM article "
    "WHERE id = ? "
    "LIMIT 1";
// Ten columns and ten placeholders, filled by position from the list in Add. The id is not among
// them.
constexpr std::string_view kAdd =
    "INSERT INTO article (url, publish_time, title, image, text, preview_text, meta_keywords, "
    "meta_desc, is_active, markdown) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// The double blank before meta_desc is part of the statement as it has always been sent.
constexpr std::string_view kUpdate =
    "UPDATE article "
    "SET url = ?, publish_time = ?, title = ?, image = ?, text = ?, preview_text = ?, "
    "meta_keywords = ?,  meta_desc = ?, is_active = ?, markdown = ? "
    "WHERE id = ?";
// Names only the article table; the links in article_tag have their own statements in
// articleTagRepository.
constexpr std::string_view kDelete = "DELETE FROM article WHERE id = ?";
// The pattern is bound, with its wildcards escaped by "!" (see LikePattern).
constexpr std::string_view kGetPage =
    "SELECT id, url, publish_time, title, is_active "
    "FROM article "
    "WHERE title LIKE ? ESCAPE '!' "
    "ORDER BY publish_time DESC, id DESC "
    "LIMIT ? OFFSET ?";

// "%part%" with the part's own "%", "_" and "!" matching only themselves.
std::string LikePattern(std::string_view part) {
  // "50%_!" becomes "%50!%!_!!%". An empty part gives "%%", which matches any title, so the page
  // is then unfiltered. The escape sign must stay the one named in kGetPage's ESCAPE clause.
  std::string pattern = "%";
  for (char c : part) {
    if (c == '%' || c == '_' || c == '!') pattern.push_back('!');
    pattern.push_back(c);
  }
  pattern.push_back('%');
  return pattern;
}

// Columns of kGetPage. The other fields keep their defaults, with Text empty and the nullable ones
// absent, so a record read this way must not be given to Update, which would store those blanks
// over the article.
error::Result<void> FillListed(const sql::Row& row, models::Article& a) {
  return row.Scan(a.ID, a.URL, a.PublishTime, a.Title, a.IsActive);
}

// Columns of kGetAll, kGetByURL and kGetByID.
error::Result<void> FillArticle(const sql::Row& row, models::Article& a) {
  // The order is that of the SELECT, not of the struct: Image comes before Text here. Swapping two
  // fields of the same type would still compile and put the values in the wrong places.
  return row.Scan(a.ID, a.URL, a.PublishTime, a.Title, a.Image, a.Text, a.PreviewText,
                  a.MetaKeywords, a.MetaDescription, a.IsActive, a.Markdown);
}

// Columns of kGetAllPreview and kGetPreviewByTagID.
error::Result<void> FillPreview(const sql::Row& row, models::ArticlePreview& p) {
  return row.Scan(p.ID, p.URL, p.PublishTime, p.Title, p.PreviewText, p.Image);
}

}  // namespace

// a.ID is ignored; the id of the new row is the one the server reports for the insert.
error::Result<std::int64_t> articleRepository::Add(const context::Context& ctx,
                                                   models::Article a) const {
  auto result = db->Exec(ctx, kAdd,
                         {a.URL, a.PublishTime, a.Title, a.Image, a.Text, a.PreviewText,
                          a.MetaKeywords, a.MetaDescription, a.IsActive, a.Markdown});
  if (!result) return error::Fail(std::move(result.error()));
  return result->lastInsertId;
}

// The number of deleted rows is not looked at, so an id that does not exist is a success too.
error::Result<void> articleRepository::Delete(const context::Context& ctx, std::int64_t id) const {
  auto result = db->Exec(ctx, kDelete, {id});
  if (!result) return error::Fail(std::move(result.error()));
  return {};
}

error::Result<std::vector<models::Article>> articleRepository::GetAll(
    const context::Context& ctx) const {
  return ReadList<models::Article>(db->Query(ctx, kGetAll), FillArticle);
}

error::Result<std::vector<models::ArticlePreview>> articleRepository::GetAllPreview(
    const context::Context& ctx) const {
  return ReadList<models::ArticlePreview>(db->Query(ctx, kGetAllPreview), FillPreview);
}

error::Result<models::Article> articleRepository::GetByID(const context::Context& ctx,
                                                          std::int64_t id) const {
  return ReadOne<models::Article>(db->Query(ctx, kGetByID, {id}), FillArticle);
}

error::Result<models::Article> articleRepository::GetByURL(const context::Context& ctx,
                                                           const std::string& url) const {
  return ReadOne<models::Article>(db->Query(ctx, kGetByURL, {url}), FillArticle);
}

error::Result<std::vector<models::ArticlePreview>> articleRepository::GetPreviewByTagID(
    const context::Context& ctx, std::int64_t tagID) const {
  return ReadList<models::ArticlePreview>(db->Query(ctx, kGetPreviewByTagID, {tagID}), FillPreview);
}

// Writes each column but the id, so the record must be complete: a field left at its default
// replaces what was stored. An id without a row is not reported as an error.
error::Result<void> articleRepository::Update(const context::Context& ctx,
                                              models::Article a) const {
  // a.ID comes last because the WHERE clause holds the eleventh placeholder, after the ten of SET.
  auto result = db->Exec(ctx, kUpdate,
                         {a.URL, a.PublishTime, a.Title, a.Image, a.Text, a.PreviewText,
                          a.MetaKeywords, a.MetaDescription, a.IsActive, a.Markdown, a.ID});
  if (!result) return error::Fail(std::move(result.error()));
  return {};
}

// With limit 20 and offset 40 this gives rows 41 to 60 of the matching titles. The statement's
// second sort key, the id, settles equal publish times, so that an article does not show up on two
// pages or on none while the table stays unchanged.
error::Result<std::vector<models::Article>> articleRepository::GetPage(const context::Context& ctx,
                                                                       const std::string& titlePart,
                                                                       std::int64_t limit,
                                                                       std::int64_t offset) const {
  return ReadList<models::Article>(
      db->Query(ctx, kGetPage, {LikePattern(titlePart), limit, offset}), FillListed);
}

}  // namespace repositories
