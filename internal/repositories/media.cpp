// The media statements and the mapping of their columns to records.
#include "internal/repositories/media.hpp"

#include <string_view>

#include "internal/repositories/read.hpp"

namespace repositories {
namespace {

// Runs one fixed statement for each operation on the media table, plus a search of article for
// rows that mention a given text. Add and Delete go through db->Exec and pass its error on. Reads
// hand the result of db->Query, failed or not, to ReadList or ReadOne, which return the query's
// error or convert the rows. The three media reads list the same columns in the same order because
// FillMedia scans by position, so a change to one SELECT has to be made in all of them and in
// FillMedia.
constexpr std::string_view kAdd =
    "INSERT INTO media (hash, name, type, width, height, bytes, created_at) "
    "VALUES (?, ?, ?, ?, ?, ?, NOW())";
constexpr std::string_view kDelete = "DELETE FROM media WHERE id = ?";
// The id breaks ties between rows with the same created_at, so the order is the same on every
// read.
constexpr std::string_view kGetAll =
    "SELECT id, hash, name, type, width, height, bytes, created_at FROM media "
    "ORDER BY created_at DESC, id DESC";
constexpr std::string_view kGetByID =
    "SELECT id, hash, name, type, width, height, bytes, created_at FROM media "
    "WHERE id = ? LIMIT 1";
constexpr std::string_view kGetByHash =
    "SELECT id, hash, name, type, width, height, bytes, created_at FROM media "
    "WHERE hash = ? LIMIT 1";
// Both patterns are the same bound text, with its wildcards escaped by "!".
constexpr std::string_view kGetUses =
    "SELECT id, title FROM article "
    "WHERE text LIKE ? ESCAPE '!' OR image LIKE ? ESCAPE '!' "
    "ORDER BY publish_time DESC, id DESC";

error::Result<void> FillMedia(const sql::Row& row, models::Media& m) {
  return row.Scan(m.ID, m.Hash, m.Name, m.Type, m.Width, m.Height, m.Bytes, m.CreatedAt);
}

}  // namespace

error::Result<std::int64_t> mediaRepository::Add(const context::Context& ctx,
                                                 const models::Media& m) const {
  // m.ID and m.CreatedAt are not sent: the id comes back as lastInsertId and the time is the
  // server's NOW().
  auto result = db->Exec(ctx, kAdd, {m.Hash, m.Name, m.Type, m.Width, m.Height, m.Bytes});
  if (!result) return error::Fail(std::move(result.error()));
  return result->lastInsertId;
}

error::Result<void> mediaRepository::Delete(const context::Context& ctx, std::int64_t id) const {
  auto result = db->Exec(ctx, kDelete, {id});
  // Only a failed statement is an error; the number of deleted rows is not looked at, so an id
  // with no row also succeeds.
  if (!result) return error::Fail(std::move(result.error()));
  return {};
}

error::Result<std::vector<models::Media>> mediaRepository::GetAll(
    const context::Context& ctx) const {
  return ReadList<models::Media>(db->Query(ctx, kGetAll), FillMedia);
}

error::Result<models::Media> mediaRepository::GetByID(const context::Context& ctx,
                                                      std::int64_t id) const {
  return ReadOne<models::Media>(db->Query(ctx, kGetByID, {id}), FillMedia);
}

error::Result<models::Media> mediaRepository::GetByHash(const context::Context& ctx,
                                                        const std::string& hash) const {
  return ReadOne<models::Media>(db->Query(ctx, kGetByHash, {hash}), FillMedia);
}

error::Result<std::vector<models::MediaUse>> mediaRepository::GetUses(
    const context::Context& ctx, const std::string& text) const {
  // For example "a_b.png" becomes "%a!_b.png%". An empty text becomes "%%", which matches every
  // article whose text or image is not NULL.
  const std::string pattern = LikePattern(text);
  return ReadList<models::MediaUse>(
      db->Query(ctx, kGetUses, {pattern, pattern}),
      [](const sql::Row& row, models::MediaUse& use) { return row.Scan(use.ID, use.Title); });
}

}  // namespace repositories
