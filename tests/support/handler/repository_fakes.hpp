// Repositories for the handler unit tests: each call is logged and answered
// from a public field the test sets, so any read or write can fail on demand.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/interfaces/database.hpp"
#include "internal/interfaces/repositories.hpp"
#include "internal/interfaces/search.hpp"
#include "internal/models/article.hpp"
#include "internal/models/media.hpp"
#include "internal/models/search_article.hpp"
#include "internal/models/tag.hpp"
#include "lib/context/context.hpp"
#include "lib/error/error.hpp"

namespace handler::testing {

// Every repository call, in order, as "Operation(arguments)".
using CallLog = std::vector<std::string>;

template <class T>
using Answer = error::Result<T>;

// The answer of an operation the test does not expect to be called.
inline std::unexpected<error::Error> Unexpected() { return error::Fail("unexpected call"); }

// Appends under a lock: with concurrent requests a broken single build would
// otherwise show up as a data race rather than as extra calls.
inline void Record(CallLog& log, std::string call) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  log.push_back(std::move(call));
}

// Marks a call made where the request may not block: the real repositories
// refuse it there, so a test that sees the mark found a handler that waits on
// a network thread.
inline constexpr std::string_view kNetworkThreadMark = " ON A NETWORK THREAD";
inline std::string_view NetworkThreadMark(const context::Context& ctx) {
  return ctx.MayBlock() ? std::string_view() : kNetworkThreadMark;
}

inline std::string OptionalText(const models::NullString& text) {
  return text.Valid ? "'" + text.String + "'" : "NULL";
}

// An article repository that logs each call as `prefix` + "Operation(arguments)"
// and answers from the field of that operation. Every answer starts as a
// failure, so a test sets the answers of the calls it expects.
class FakeArticles final : public interfaces::IArticleRepository {
 public:
  explicit FakeArticles(CallLog& log, std::string prefix = {})
      : log_(log), prefix_(std::move(prefix)) {}

  Answer<std::vector<models::Article>> all = Unexpected();
  Answer<std::vector<models::ArticlePreview>> allPreview = Unexpected();
  Answer<std::vector<models::ArticlePreview>> byTag = Unexpected();  // GetPreviewByTagID
  Answer<models::Article> byID = Unexpected();
  // GetByID's answers for particular ids; any other id gets byID.
  std::map<std::int64_t, Answer<models::Article>> byIDs;
  Answer<models::Article> byURL = Unexpected();
  Answer<std::int64_t> added = Unexpected();
  Answer<void> updated = Unexpected();
  Answer<void> deleted = Unexpected();
  // Runs inside GetAllPreview, before it answers (a concurrent admin change).
  std::function<void()> duringAllPreview;
  // Runs inside GetByURL, before it answers.
  std::function<void()> duringByURL;

  Answer<std::int64_t> Add(const context::Context& ctx, models::Article article) const override {
    Log(ctx, "Add(" + Text(article) + ")");
    return added;
  }
  Answer<void> Delete(const context::Context& ctx, std::int64_t id) const override {
    Log(ctx, "Delete(" + std::to_string(id) + ")");
    return deleted;
  }
  Answer<std::vector<models::Article>> GetAll(const context::Context& ctx) const override {
    Log(ctx, "GetAll");
    return all;
  }
  // Answers `all` whatever the page.
  Answer<std::vector<models::Article>> GetPage(const context::Context& ctx,
                                               const std::string& titlePart, std::int64_t limit,
                                               std::int64_t offset) const override {
    Log(ctx,
        "GetPage(" + titlePart + "," + std::to_string(limit) + "," + std::to_string(offset) + ")");
    return all;
  }
  Answer<std::vector<models::ArticlePreview>> GetAllPreview(
      const context::Context& ctx) const override {
    Log(ctx, "GetAllPreview");
    if (duringAllPreview) duringAllPreview();
    return allPreview;
  }
  Answer<models::Article> GetByID(const context::Context& ctx, std::int64_t id) const override {
    Log(ctx, "GetByID(" + std::to_string(id) + ")");
    auto it = byIDs.find(id);
    return it == byIDs.end() ? byID : it->second;
  }
  Answer<models::Article> GetByURL(const context::Context& ctx,
                                   const std::string& url) const override {
    Log(ctx, "GetByURL(" + url + ")");
    if (duringByURL) duringByURL();
    return byURL;
  }
  Answer<std::vector<models::ArticlePreview>> GetPreviewByTagID(const context::Context& ctx,
                                                                std::int64_t id) const override {
    Log(ctx, "GetPreviewByTagID(" + std::to_string(id) + ")");
    return byTag;
  }
  Answer<void> Update(const context::Context& ctx, models::Article article) const override {
    Log(ctx, "Update(" + Text(article) + ")");
    return updated;
  }

 private:
  static std::string Text(const models::Article& a) {
    return std::to_string(a.ID) + "," + a.URL + "," + a.Title + "," + a.PublishTime + "," +
           OptionalText(a.PreviewText) + "," + OptionalText(a.Image) + "," +
           OptionalText(a.MetaKeywords) + "," + OptionalText(a.MetaDescription) + "," +
           (a.IsActive ? "active" : "draft");
  }
  void Log(const context::Context& ctx, std::string call) const {
    Record(log_, prefix_ + std::move(call) + std::string(NetworkThreadMark(ctx)));
  }

  CallLog& log_;
  std::string prefix_;
};

// The same for tags.
class FakeTags final : public interfaces::ITagRepository {
 public:
  explicit FakeTags(CallLog& log, std::string prefix = {})
      : log_(log), prefix_(std::move(prefix)) {}

  Answer<std::vector<models::Tag>> all = Unexpected();
  Answer<std::vector<models::Tag>> allUsed = Unexpected();
  Answer<std::vector<models::Tag>> linked = Unexpected();  // GetByArticleID
  Answer<models::Tag> byID = Unexpected();
  Answer<models::Tag> byURL = Unexpected();
  Answer<bool> used = Unexpected();
  Answer<void> added = Unexpected();
  Answer<void> updated = Unexpected();
  Answer<void> deleted = Unexpected();

  Answer<void> Add(const context::Context& ctx, models::Tag tag) const override {
    Log(ctx, "Add(" + Text(tag) + ")");
    return added;
  }
  Answer<void> Delete(const context::Context& ctx, std::int64_t id) const override {
    Log(ctx, "Delete(" + std::to_string(id) + ")");
    return deleted;
  }
  Answer<std::vector<models::Tag>> GetAll(const context::Context& ctx) const override {
    Log(ctx, "GetAll");
    return all;
  }
  Answer<std::vector<models::Tag>> GetAllUsed(const context::Context& ctx) const override {
    Log(ctx, "GetAllUsed");
    return allUsed;
  }
  Answer<std::vector<models::Tag>> GetByArticleID(const context::Context& ctx,
                                                  std::int64_t id) const override {
    Log(ctx, "GetByArticleID(" + std::to_string(id) + ")");
    return linked;
  }
  Answer<models::Tag> GetByID(const context::Context& ctx, std::int64_t id) const override {
    Log(ctx, "GetByID(" + std::to_string(id) + ")");
    return byID;
  }
  Answer<models::Tag> GetByURL(const context::Context& ctx, const std::string& url) const override {
    Log(ctx, "GetByURL(" + url + ")");
    return byURL;
  }
  Answer<bool> IsUsed(const context::Context& ctx, std::int64_t id) const override {
    Log(ctx, "IsUsed(" + std::to_string(id) + ")");
    return used;
  }
  Answer<void> Update(const context::Context& ctx, models::Tag tag) const override {
    Log(ctx, "Update(" + Text(tag) + ")");
    return updated;
  }

 private:
  static std::string Text(const models::Tag& tag) {
    return std::to_string(tag.ID) + "," + tag.Tag + "," + tag.URL;
  }
  void Log(const context::Context& ctx, std::string call) const {
    Record(log_, prefix_ + std::move(call) + std::string(NetworkThreadMark(ctx)));
  }

  CallLog& log_;
  std::string prefix_;
};

// The article-tag links, logged as "Links.Operation(article:tags)"; every
// write succeeds unless the test sets a failure.
class FakeLinks final : public interfaces::IArticleTagRepository {
 public:
  explicit FakeLinks(CallLog& log) : log_(log) {}

  Answer<void> added = {};
  Answer<void> deleted = {};
  Answer<void> deletedAll = {};

  Answer<void> Add(const context::Context& ctx, std::int64_t id,
                   const std::vector<std::int64_t>& tags) const override {
    Log(ctx, "Add(" + std::to_string(id) + ":" + IDs(tags) + ")");
    return added;
  }
  Answer<void> Delete(const context::Context& ctx, std::int64_t id,
                      const std::vector<std::int64_t>& tags) const override {
    Log(ctx, "Delete(" + std::to_string(id) + ":" + IDs(tags) + ")");
    return deleted;
  }
  Answer<void> DeleteByArticleID(const context::Context& ctx, std::int64_t id) const override {
    Log(ctx, "DeleteByArticleID(" + std::to_string(id) + ")");
    return deletedAll;
  }

 private:
  static std::string IDs(const std::vector<std::int64_t>& ids) {
    std::string text;
    for (auto id : ids) text += (text.empty() ? "" : ",") + std::to_string(id);
    return text;
  }
  void Log(const context::Context& ctx, std::string call) const {
    Record(log_, "Links." + std::move(call) + std::string(NetworkThreadMark(ctx)));
  }

  CallLog& log_;
};

// The search index's reads, logged as "Search.Operation(arguments)": the
// stream hands over `active`, and an article or a tag is looked up there.
class FakeSearchArticles final : public interfaces::ISearchRepository {
 public:
  explicit FakeSearchArticles(CallLog& log) : log_(log) {}

  std::vector<models::SearchArticle> active;
  // The articles of each tag, for GetArticleIDsByTagID.
  std::map<std::int64_t, std::vector<std::int64_t>> articlesOfTag;

  Answer<void> StreamActive(
      const context::Context& ctx,
      const std::function<Answer<void>(models::SearchArticle)>& each) const override {
    Log(ctx, "StreamActive");
    for (const auto& article : active) {
      if (auto handled = each(article); !handled) return handled;
    }
    return {};
  }
  Answer<std::optional<models::SearchArticle>> GetActiveByID(const context::Context& ctx,
                                                             std::int64_t id) const override {
    Log(ctx, "GetActiveByID(" + std::to_string(id) + ")");
    for (const auto& article : active) {
      if (article.ID == id) return article;
    }
    return std::optional<models::SearchArticle>();
  }
  Answer<std::vector<std::int64_t>> GetArticleIDsByTagID(const context::Context& ctx,
                                                         std::int64_t id) const override {
    Log(ctx, "GetArticleIDsByTagID(" + std::to_string(id) + ")");
    auto it = articlesOfTag.find(id);
    return it == articlesOfTag.end() ? std::vector<std::int64_t>{} : it->second;
  }

 private:
  void Log(const context::Context& ctx, std::string call) const {
    Record(log_, "Search." + std::move(call) + std::string(NetworkThreadMark(ctx)));
  }

  CallLog& log_;
};

// A media repository in the same manner.
class FakeMedia final : public interfaces::IMediaRepository {
 public:
  explicit FakeMedia(CallLog& log, std::string prefix = "Media.")
      : log_(log), prefix_(std::move(prefix)) {}

  Answer<std::int64_t> added = Unexpected();
  Answer<void> deleted = Unexpected();
  Answer<std::vector<models::Media>> all = Unexpected();
  Answer<models::Media> byID = Unexpected();
  Answer<models::Media> byHash = Unexpected();
  Answer<std::vector<models::MediaUse>> uses = Unexpected();

  Answer<std::int64_t> Add(const context::Context& ctx, const models::Media& m) const override {
    Log(ctx, "Add(" + m.Hash + ")");
    return added;
  }
  Answer<void> Delete(const context::Context& ctx, std::int64_t id) const override {
    Log(ctx, "Delete(" + std::to_string(id) + ")");
    return deleted;
  }
  Answer<std::vector<models::Media>> GetAll(const context::Context& ctx) const override {
    Log(ctx, "GetAll");
    return all;
  }
  Answer<models::Media> GetByID(const context::Context& ctx, std::int64_t id) const override {
    Log(ctx, "GetByID(" + std::to_string(id) + ")");
    return byID;
  }
  Answer<models::Media> GetByHash(const context::Context& ctx,
                                  const std::string& hash) const override {
    Log(ctx, "GetByHash(" + hash + ")");
    return byHash;
  }
  Answer<std::vector<models::MediaUse>> GetUses(const context::Context& ctx,
                                                const std::string& text) const override {
    Log(ctx, "GetUses(" + text + ")");
    return uses;
  }

 private:
  void Log(const context::Context& ctx, std::string call) const {
    Record(log_, prefix_ + std::move(call) + std::string(NetworkThreadMark(ctx)));
  }

  CallLog& log_;
  std::string prefix_;
};

// The database behind the health check, logged as "Database.Ping()"; it
// answers every ping.
class FakeDatabase final : public interfaces::IDatabase {
 public:
  explicit FakeDatabase(CallLog& log) : log_(log) {}
  error::Result<void> Ping(const context::Context& ctx) override {
    Record(log_, "Database.Ping()" + std::string(NetworkThreadMark(ctx)));
    return {};
  }
  interfaces::PoolFigures Figures() const override { return {}; }

 private:
  CallLog& log_;
};

}  // namespace handler::testing
