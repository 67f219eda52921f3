// What the reader page tests share: sample records, a fixture with the
// repositories and the registry the reader pages use, and readers of view data.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/models/article.hpp"
#include "internal/models/tag.hpp"
#include "internal/service_provider/sp.hpp"
#include "internal/services/cache/cache.hpp"
#include "internal/services/env/env.hpp"
#include "lib/view/value.hpp"
#include "tests/support/handler/repository_fakes.hpp"

namespace handler::testing {

inline constexpr const char* kHeadTitle = "Пермалунь - статьи про PHP, Go, алгоритмы";
// The public origin every absolute link of the fixture starts with.
inline constexpr const char* kSiteURL = "https://blog.example";

inline models::ArticlePreview Preview(std::int64_t id, std::string publishTime) {
  return {.ID = id,
          .URL = "article-" + std::to_string(id),
          .Title = "Статья " + std::to_string(id),
          .PublishTime = std::move(publishTime),
          .PreviewText = models::NullString::Of("О главном"),
          .Image = {}};
}

// `count` previews with ids 100, 99, ..., published daily from 15 March 2021
// backwards: newest first, all readable.
inline std::vector<models::ArticlePreview> Previews(int count) {
  std::vector<models::ArticlePreview> list;
  for (int i = 0; i < count; ++i) {
    const int day = 15 - i;
    list.push_back(Preview(100 - i, "2021-03-" + std::string(day < 10 ? "0" : "") +
                                        std::to_string(day) + " 10:00:00"));
  }
  return list;
}

inline models::Article ActiveArticle() {
  return {.ID = 7,
          .URL = "go-channels",
          .Title = "Каналы в Go",
          .PublishTime = "2021-03-05 09:04:05",
          .Text = "<p>Текст</p>",
          .PreviewText = models::NullString::Of("Коротко"),
          .IsActive = true,
          .Image = models::NullString::Of("/img/go.svg"),
          .MetaKeywords = models::NullString::Of("go, каналы"),
          .MetaDescription = models::NullString::Of("Про каналы"),
          .Markdown = {}};
}

// The repositories of the reader pages, logging as "Article." and "Tag." plus
// the operation. They start with an empty site: no article or tag found, empty
// lists. Any other call fails and shows in the log.
class ReaderFixture : public ::testing::Test {
 protected:
  ReaderFixture() { EmptySite(); }

  // Fresh repositories and an empty cache, so no list read before is shared.
  void EmptySite() {
    articles = std::make_shared<FakeArticles>(log, "Article.");
    articles->allPreview = std::vector<models::ArticlePreview>{};
    articles->byTag = std::vector<models::ArticlePreview>{};
    articles->byURL = error::Fail(error::Error::NoRows());
    tags = std::make_shared<FakeTags>(log, "Tag.");
    tags->byURL = error::Fail(error::Error::NoRows());
    tags->allUsed = std::vector<models::Tag>{};
    cache = std::make_shared<services::cache>();
  }

  // The real registry with the fakes, the cache and the settings; the reader
  // pages need no mailer and no article-tag links, so those stay null and a
  // stray use fails the test loudly.
  std::shared_ptr<interfaces::IServiceProvider> Services() {
    return std::make_shared<service_provider::ServiceProvider>(service_provider::Services{
        .env = settings,
        .cache = cache,
        .articleRepository = articles,
        .tagRepository = tags,
    });
  }

  CallLog log;
  std::shared_ptr<FakeArticles> articles;
  std::shared_ptr<FakeTags> tags;
  std::shared_ptr<services::cache> cache;
  std::shared_ptr<interfaces::IEnv> settings =
      std::make_shared<env::env>(env::Settings{.siteURL = kSiteURL});
};

// The text under `key`, or "<absent>" when there is none or it is not a text.
inline std::string TextAt(const view::ViewData& data, const char* key) {
  auto it = data->find(key);
  return it == data->end() || !it->second.AsString() ? "<absent>" : *it->second.AsString();
}

// The "ID" of every entry of the list under `key`.
inline std::vector<std::int64_t> IDsAt(const view::ViewData& data, const char* key) {
  std::vector<std::int64_t> ids;
  for (const auto& item : *data->at(key).AsList()) ids.push_back(*item.AsMap()->at("ID").AsInt());
  return ids;
}

// The head metadata keys of a page.
struct HeadKeys {
  std::string metaTitle, canonicalURL, ogType, ogDescription, ogImage;
};

inline void ExpectHead(const view::ViewData& data, const HeadKeys& want) {
  EXPECT_EQ(TextAt(data, "metaTitle"), want.metaTitle);
  EXPECT_EQ(TextAt(data, "canonicalURL"), want.canonicalURL);
  EXPECT_EQ(TextAt(data, "ogType"), want.ogType);
  EXPECT_EQ(TextAt(data, "ogDescription"), want.ogDescription);
  EXPECT_EQ(TextAt(data, "ogImage"), want.ogImage);
}

}  // namespace handler::testing
