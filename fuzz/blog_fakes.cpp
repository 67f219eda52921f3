/*
 * Answers the blog's repository, media and search interfaces from records that two functions build
 * afresh on each call, and wires these fakes into a service registry. The fakes hold no state:
 * repository writes report success and drop what they were given, so a read after a write answers
 * as it did before. The links between records are written as literal ids in several classes:
 * article 1 is the active one and carries tag 1, and the article, tag and search fakes have to
 * agree on that. MakeBlogServices creates one instance of each and hands back the registry
 * together with the page cache inside it.
 */
#include "fuzz/blog_fakes.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "internal/search/service.hpp"
#include "internal/service_provider/sp.hpp"
#include "internal/services/env/env.hpp"
#include "internal/services/mailer/mailer.hpp"

namespace fuzzing {
namespace {

using models::Article;
using models::ArticlePreview;
using models::NullString;
using models::Tag;
template <class T>
using Answer = error::Result<T>;

// The two records differ on purpose-relevant points: article 1 is active and has each optional
// field set, with markup and quotes in its texts, while article 2 is inactive and leaves the
// optional fields null. The initializers are positional, so a change to the order of Article's
// members must be followed here.
std::vector<Article> StoredArticles() {
  return {
      {1,
       "first-steps",
       "Первые шаги <b>&</b>",
       "2024-03-01 10:00:00",
       "<p>Текст статьи.</p>",
       NullString::Of("Кратко \"о главном\""),
       true,
       NullString::Of("/img/a.png"),
       NullString::Of("c++, asio"),
       NullString::Of("Описание"),
       {}},
      {2,
       "draft",
       "Черновик",
       "2024-04-01 12:30:00",
       "<p>Ещё не готово</p>",
       {},
       false,
       {},
       {},
       {},
       {}},
  };
}

// Tag 1 is the one in use, by article 1; tag 2 belongs to no article. GetAllUsed and
// GetByArticleID rely on the used tag being first in this list, as does the search record.
std::vector<Tag> StoredTags() { return {{1, "C++", "cpp"}, {2, "Сети", "net"}}; }

// Fills ArticlePreview by position; the image comes last here, whereas in Article it follows the
// active flag.
ArticlePreview PreviewOf(const Article& a) {
  return {a.ID, a.URL, a.Title, a.PublishTime, a.PreviewText, a.Image};
}

class ArticleStore final : public interfaces::IArticleRepository {
 public:
  // Reports id 3, the next after the two stored articles, but keeps nothing: GetByID(3) still
  // answers NoRows.
  Answer<std::int64_t> Add(const context::Context&, Article) const override { return 3; }
  Answer<void> Delete(const context::Context&, std::int64_t) const override { return {}; }
  Answer<std::vector<Article>> GetAll(const context::Context&) const override {
    return StoredArticles();
  }
  // The search text and both numbers are ignored, so each page holds both articles, even one far
  // past the end.
  Answer<std::vector<Article>> GetPage(const context::Context&, const std::string&, std::int64_t,
                                       std::int64_t) const override {
    return StoredArticles();
  }
  // Drops inactive articles, which leaves article 1 alone; GetAll and GetPage return the draft as
  // well.
  Answer<std::vector<ArticlePreview>> GetAllPreview(const context::Context&) const override {
    std::vector<ArticlePreview> out;
    for (const Article& a : StoredArticles()) {
      if (a.IsActive) out.push_back(PreviewOf(a));
    }
    return out;
  }
  Answer<Article> GetByID(const context::Context&, std::int64_t id) const override {
    // The temporary vector lives until the loop ends, and the return copies the article out of it
    // before it goes.
    for (const Article& a : StoredArticles()) {
      if (a.ID == id) return a;
    }
    return error::Fail(error::Error::NoRows());
  }
  // Finds inactive articles too: "draft" comes back with IsActive false, so telling it apart from
  // a published one is left to the caller.
  Answer<Article> GetByURL(const context::Context&, const std::string& url) const override {
    for (const Article& a : StoredArticles()) {
      if (a.URL == url) return a;
    }
    return error::Fail(error::Error::NoRows());
  }
  Answer<std::vector<ArticlePreview>> GetPreviewByTagID(const context::Context& ctx,
                                                        std::int64_t tagID) const override {
    // The full preview list can stand for tag 1 because its single entry, article 1, is the one
    // that carries the tag. Another active article in StoredArticles would show up under tag 1 as
    // well.
    if (tagID != 1) return std::vector<ArticlePreview>{};
    return GetAllPreview(ctx);
  }
  Answer<void> Update(const context::Context&, Article) const override { return {}; }
};

class TagStore final : public interfaces::ITagRepository {
 public:
  Answer<void> Add(const context::Context&, Tag) const override { return {}; }
  Answer<void> Delete(const context::Context&, std::int64_t) const override { return {}; }
  Answer<std::vector<Tag>> GetAll(const context::Context&) const override { return StoredTags(); }
  Answer<std::vector<Tag>> GetAllUsed(const context::Context&) const override {
    // The tag is copied into the new vector before the temporary list behind front() is destroyed
    // at the end of the statement.
    return std::vector<Tag>{StoredTags().front()};
  }
  Answer<std::vector<Tag>> GetByArticleID(const context::Context&, std::int64_t id) const override {
    if (id != 1) return std::vector<Tag>{};
    return std::vector<Tag>{StoredTags().front()};
  }
  Answer<Tag> GetByID(const context::Context&, std::int64_t id) const override {
    for (const Tag& t : StoredTags()) {
      if (t.ID == id) return t;
    }
    return error::Fail(error::Error::NoRows());
  }
  Answer<Tag> GetByURL(const context::Context&, const std::string& url) const override {
    for (const Tag& t : StoredTags()) {
      if (t.URL == url) return t;
    }
    return error::Fail(error::Error::NoRows());
  }
  // Has to name the same id that GetAllUsed returns.
  Answer<bool> IsUsed(const context::Context&, std::int64_t id) const override { return id == 1; }
  Answer<void> Update(const context::Context&, Tag) const override { return {}; }
};

// No picture is stored; an upload is refused as if it were not one, so the
// harness writes no files.
class MediaStore final : public interfaces::IMediaRepository {
 public:
  // Claims id 1, yet GetByID and GetByHash keep answering NoRows, so no hash is ever taken for a
  // duplicate.
  Answer<std::int64_t> Add(const context::Context&, const models::Media&) const override {
    return 1;
  }
  Answer<void> Delete(const context::Context&, std::int64_t) const override { return {}; }
  Answer<std::vector<models::Media>> GetAll(const context::Context&) const override {
    return std::vector<models::Media>{};
  }
  Answer<models::Media> GetByID(const context::Context&, std::int64_t) const override {
    return error::Fail(error::Error::NoRows());
  }
  Answer<models::Media> GetByHash(const context::Context&, const std::string&) const override {
    return error::Fail(error::Error::NoRows());
  }
  Answer<std::vector<models::MediaUse>> GetUses(const context::Context&,
                                                const std::string&) const override {
    return std::vector<models::MediaUse>{};
  }
};

class MediaLibrary final : public interfaces::IMediaLibrary {
 public:
  Answer<Stored> Upload(const context::Context&, std::string_view,
                        std::string_view) const override {
    // The refusal carries HTTP status 415 and comes without a look at the bytes.
    return error::Fail(error::Error::Http(415, "not a picture"));
  }
  Answer<void> Remove(const context::Context&, const models::Media&) const override { return {}; }
  bool AcceptsAvif() const override { return false; }
};

class ArticleTags final : public interfaces::IArticleTagRepository {
 public:
  Answer<void> Add(const context::Context&, std::int64_t,
                   const std::vector<std::int64_t>&) const override {
    return {};
  }
  Answer<void> Delete(const context::Context&, std::int64_t,
                      const std::vector<std::int64_t>&) const override {
    return {};
  }
  Answer<void> DeleteByArticleID(const context::Context&, std::int64_t) const override {
    return {};
  }
};

// The search index's view of the same articles: the active one, with its tag.
class SearchStore final : public interfaces::ISearchRepository {
 public:
  // Hands over active articles one at a time and stops at the first error the callback returns,
  // passing that error on. Records come from GetActiveByID, so a full stream and a single lookup
  // cannot differ. The double dereference goes through the result and then the optional; it needs
  // no check because the id was just seen to be active.
  Answer<void> StreamActive(
      const context::Context& ctx,
      const std::function<Answer<void>(models::SearchArticle)>& each) const override {
    for (const Article& a : StoredArticles()) {
      if (!a.IsActive) continue;
      auto article = GetActiveByID(ctx, a.ID);
      if (auto handled = each(**article); !handled) return handled;
    }
    return {};
  }
  // An unknown or inactive id is a success with an empty optional, unlike ArticleStore's GetByID,
  // which fails with NoRows. For id 2 the loop skips the draft and ends in the empty answer.
  Answer<std::optional<models::SearchArticle>> GetActiveByID(const context::Context&,
                                                             std::int64_t id) const override {
    for (const Article& a : StoredArticles()) {
      if (a.ID != id || !a.IsActive) continue;
      return models::SearchArticle{.ID = a.ID,
                                   .URL = a.URL,
                                   .PublishTime = a.PublishTime,
                                   .Title = a.Title,
                                   .PreviewText = a.PreviewText,
                                   .Text = a.Text,
                                   .Tags = id == 1 ? StoredTags().front().Tag : ""};
    }
    return std::optional<models::SearchArticle>();
  }
  Answer<std::vector<std::int64_t>> GetArticleIDsByTagID(const context::Context&,
                                                         std::int64_t tagID) const override {
    if (tagID != 1) return std::vector<std::int64_t>{};
    return std::vector<std::int64_t>{1};
  }
};

}  // namespace

// The administrator's name and password are the constants from the header, so a harness can form a
// valid credential from them. The search service is the blog's own, running over SearchStore.
BlogServices MakeBlogServices() {
  auto env = std::make_shared<env::env>(env::Settings{.staticVersion = "7",
                                                      .adminEmail = "admin@example.org",
                                                      .adminUser = kAdminUser,
                                                      .adminPassword = kAdminPassword,
                                                      .siteURL = "https://blog.example"});
  // Copied into the registry rather than moved, because the returned struct shares the same
  // object: emptying it there empties the cache the application uses.
  auto cache = std::make_shared<services::cache>();
  auto registry = std::make_shared<service_provider::ServiceProvider>(service_provider::Services{
      .env = std::move(env),
      .cache = cache,
      .mailer = std::make_shared<mailer::mailer>(),
      .articleRepository = std::make_shared<ArticleStore>(),
      .tagRepository = std::make_shared<TagStore>(),
      .articleTagRepository = std::make_shared<ArticleTags>(),
      .search = std::make_shared<search::searchService>(std::make_shared<SearchStore>()),
      .mediaRepository = std::make_shared<MediaStore>(),
      .mediaLibrary = std::make_shared<MediaLibrary>(),
  });
  return {registry, cache};
}

}  // namespace fuzzing
