// The tag statements and the mapping of their columns to records.
#include "internal/repositories/tag.hpp"

#include <string_view>

#include "internal/repositories/read.hpp"

namespace repositories {

namespace {

// Runs one fixed statement for each operation on the tag table and on its links to articles in
// article_tag. Writes pass through Done, which keeps only success or the error, and reads go
// through ReadList or ReadOne, with FillTag turning rows into tags. Deleting a tag does not touch
// article_tag: the joins in the tag reads no longer find the tag, but IsUsed, which counts links
// alone, still does.
constexpr std::string_view kAdd = "INSERT INTO tag (tag, url) VALUES (?, ?)";
constexpr std::string_view kDelete = "DELETE FROM tag WHERE id = ?";
constexpr std::string_view kGetAll = "SELECT id, url, tag FROM tag";
// A tag on three active articles is joined three times, and GROUP BY folds those rows into one.
constexpr std::string_view kGetAllUsed =
    "SELECT t.id, t.url, t.tag "
    "FROM article_tag at, tag t "
    "WHERE t.id = at.tag_id AND at.article_id IN(SELECT id FROM article WHERE is_active = 1) "
    "GROUP BY t.id";
constexpr std::string_view kGetByArticleID =
    "SELECT t.id, t.url, t.tag "
    "FROM article_tag at, tag t "
    "WHERE t.id = at.tag_id AND at.article_id = ?";
constexpr std::string_view kGetByID = "SELECT id, url, tag FROM tag WHERE id = ? LIMIT 1";
constexpr std::string_view kGetByURL = "SELECT id, url, tag FROM tag WHERE url = ? LIMIT 1";
// COUNT gives one row even when nothing matches, so an unused tag reads as 0 and not as the
// no-rows error.
constexpr std::string_view kIsUsed = "SELECT COUNT(tag_id) FROM article_tag WHERE tag_id = ?";
constexpr std::string_view kUpdate = "UPDATE tag SET tag = ?, url = ? WHERE id = ?";

// Every tag read selects id, url, tag in this order.
error::Result<void> FillTag(const sql::Row& row, models::Tag& t) {
  return row.Scan(t.ID, t.URL, t.Tag);
}

// Neither the new id nor the number of changed rows is passed on, so an update or delete that
// matched nothing also counts as done.
error::Result<void> Done(const error::Result<sql::ExecResult>& result) {
  if (!result) return error::Fail(result.error());
  return {};
}

}  // namespace

// tag.ID is not used; a caller that needs the new id has to read the tag back, for example with
// GetByURL.
error::Result<void> tagRepository::Add(const context::Context& ctx, models::Tag tag) const {
  return Done(db->Exec(ctx, kAdd, {tag.Tag, tag.URL}));
}

error::Result<void> tagRepository::Delete(const context::Context& ctx, std::int64_t id) const {
  return Done(db->Exec(ctx, kDelete, {id}));
}

error::Result<std::vector<models::Tag>> tagRepository::GetAll(const context::Context& ctx) const {
  return ReadList<models::Tag>(db->Query(ctx, kGetAll), FillTag);
}

error::Result<std::vector<models::Tag>> tagRepository::GetAllUsed(
    const context::Context& ctx) const {
  return ReadList<models::Tag>(db->Query(ctx, kGetAllUsed), FillTag);
}

error::Result<std::vector<models::Tag>> tagRepository::GetByArticleID(
    const context::Context& ctx, std::int64_t articleID) const {
  return ReadList<models::Tag>(db->Query(ctx, kGetByArticleID, {articleID}), FillTag);
}

error::Result<models::Tag> tagRepository::GetByID(const context::Context& ctx,
                                                  std::int64_t id) const {
  return ReadOne<models::Tag>(db->Query(ctx, kGetByID, {id}), FillTag);
}

error::Result<models::Tag> tagRepository::GetByURL(const context::Context& ctx,
                                                   const std::string& url) const {
  return ReadOne<models::Tag>(db->Query(ctx, kGetByURL, {url}), FillTag);
}

error::Result<bool> tagRepository::IsUsed(const context::Context& ctx, std::int64_t id) const {
  auto count =
      ReadOne<std::int64_t>(db->Query(ctx, kIsUsed, {id}),
                            [](const sql::Row& row, std::int64_t& n) { return row.Scan(n); });
  if (!count) return error::Fail(std::move(count.error()));
  return *count > 0;
}

error::Result<void> tagRepository::Update(const context::Context& ctx, models::Tag tag) const {
  // Bound in the order of the placeholders, with the id last for the WHERE. Both text and url are
  // overwritten, so the caller has to pass the whole tag.
  return Done(db->Exec(ctx, kUpdate, {tag.Tag, tag.URL, tag.ID}));
}

}  // namespace repositories
