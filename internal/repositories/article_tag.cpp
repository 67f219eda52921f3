// The link statements, built for the number of tag ids of each call.
#include "internal/repositories/article_tag.hpp"

#include <string_view>

namespace repositories {

namespace {

constexpr std::string_view kInsertPrefix = "INSERT INTO article_tag (article_id, tag_id) VALUES ";
constexpr std::string_view kDeletePrefix =
    "DELETE FROM article_tag WHERE article_id = ? AND tag_id IN (";
constexpr std::string_view kDeleteByArticleID = "DELETE FROM article_tag WHERE article_id = ?";

}  // namespace

// Article 7 with tags 3 and 5 gives "(?, ?),(?, ?)" after the prefix and the values 7, 3, 7, 5.
LinkStatement LinkInsertStatement(std::int64_t articleID, const std::vector<std::int64_t>& tagIDs) {
  LinkStatement statement{std::string(kInsertPrefix), {}};
  statement.args.reserve(tagIDs.size() * 2);
  for (const std::int64_t tagID : tagIDs) {
    statement.text += "(?, ?),";
    statement.args.push_back(articleID);
    statement.args.push_back(tagID);
  }
  // Drops the comma after the last pair. With no ids there is none, and the prefix's own last
  // character would go instead.
  if (!tagIDs.empty()) statement.text.pop_back();
  return statement;
}

LinkStatement LinkDeleteStatement(std::int64_t articleID, const std::vector<std::int64_t>& tagIDs) {
  // The inner braces make a list with one value, the article id, which must come first to match
  // "article_id = ?". Article 7 with tags 3 and 5 gives 7, 3, 5 and "IN (?,?)".
  LinkStatement statement{std::string(kDeletePrefix), {articleID}};
  statement.args.insert(statement.args.end(), tagIDs.begin(), tagIDs.end());
  for (std::size_t i = 0; i < tagIDs.size(); ++i) statement.text += "?,";
  // Without the check an empty list would lose the opening parenthesis.
  if (!tagIDs.empty()) statement.text.pop_back();
  statement.text += ")";
  return statement;
}

error::Result<void> articleTagRepository::Run(const context::Context& ctx,
                                              const LinkStatement& statement) const {
  // Wraps each id as a statement argument in the same order, since placeholders are filled by
  // position.
  const std::vector<sql::Arg> args(statement.args.begin(), statement.args.end());
  auto result = db->Exec(ctx, statement.text, args);
  if (!result) return error::Fail(std::move(result.error()));
  return {};
}

error::Result<void> articleTagRepository::Add(const context::Context& ctx, std::int64_t articleID,
                                              const std::vector<std::int64_t>& tagIDs) const {
  // Returns before any statement is built: "VALUES" with no pair after it is not valid SQL.
  if (tagIDs.empty()) return {};
  return Run(ctx, LinkInsertStatement(articleID, tagIDs));
}

error::Result<void> articleTagRepository::Delete(const context::Context& ctx,
                                                 std::int64_t articleID,
                                                 const std::vector<std::int64_t>& tagIDs) const {
  if (tagIDs.empty()) return {};
  return Run(ctx, LinkDeleteStatement(articleID, tagIDs));
}

// Removes the article's links whatever their tags; an article without links is a success as well.
error::Result<void> articleTagRepository::DeleteByArticleID(const context::Context& ctx,
                                                            std::int64_t articleID) const {
  return Run(ctx, LinkStatement{std::string(kDeleteByArticleID), {articleID}});
}

}  // namespace repositories
