// What a query finds in the index and in what order: word forms, prefixes, the fields'
// weights, ties, paging, changes, and the snippets cut for the results.
#include "internal/search/index.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using models::SearchArticle;

SearchArticle Article(std::int64_t id, std::string title, std::string text,
                      std::string time = "2022-01-01 10:00:00", std::string tags = "",
                      std::string preview = "") {
  return {.ID = id,
          .URL = "a" + std::to_string(id),
          .PublishTime = std::move(time),
          .Title = std::move(title),
          .PreviewText =
              preview.empty() ? models::NullString{} : models::NullString::Of(std::move(preview)),
          .Text = "<p>" + std::move(text) + "</p>",
          .Tags = std::move(tags)};
}

class IndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = search::Workspace::Make();
    ASSERT_TRUE(made) << made.error().Message();
    workspace_ = std::move(*made);
  }

  void Put(const std::vector<SearchArticle>& articles) {
    for (const auto& a : articles) index_.Put(a, *workspace_);
    index_.Settle();
  }

  // The ids found for `query`, best first.
  std::vector<std::int64_t> Found(std::string_view query, std::size_t offset = 0,
                                  std::size_t limit = 20) {
    std::vector<std::int64_t> ids;
    for (const auto& hit : index_.Find(query, offset, limit, *workspace_).hits)
      ids.push_back(hit.id);
    return ids;
  }

  search::Index index_;
  std::unique_ptr<search::Workspace> workspace_;
};

TEST_F(IndexTest, FindsWordFormsPrefixesAndEveryWord) {
  Put({
      Article(1, "Кэширование страниц", "Кэш в памяти процесса ускоряет ответы."),
      Article(2, "Caching pages", "A cache in process memory makes answers faster."),
      Article(3, "Новогодняя ёлка", "Игрушки на ёлку."),
      Article(4, "Индексы в PostgreSQL", "Индекс ускоряет запросы к базе данных."),
      Article(5, "Без тегов", "Просто текст.", "2022-01-01 10:00:00", "Алгоритмы"),
  });
  struct Case {
    const char* query;
    std::vector<std::int64_t> ids;
  };
  const std::vector<Case> cases = {
      {"кэширования", {1}},  // another form of the same word
      {"cached", {2}},       // English forms too
      {"елки", {3}},         // ё is е, both ways
      {"ЁЛКА", {3}},
      {"кэш", {1}},  // the last word also as a prefix: кэш, кэширование
      {"кэширование процесса", {1}},  // every word must match
      {"кэширование postgresql", {}},
      {"postgres", {4}},  // a prefix of a Latin word
      {"индекс базы", {4}},
      {"алгоритм", {5}},  // a word only in the tags
      {"ж", {}},          // one letter is no prefix
      {"...", {}},        // no words: nothing
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Found(c.query), c.ids) << c.query;
  // Only the last word is a prefix.
  EXPECT_EQ(Found("памяти кэширов"), std::vector<std::int64_t>{1});
  EXPECT_EQ(Found("кэширов памяти"), std::vector<std::int64_t>{});
}

TEST_F(IndexTest, RanksByFieldWeightsThenNewestFirst) {
  // The same word, once, in a field of the same length in each article.
  Put({
      Article(1, "про другое", "сервер и другое", "2022-01-01 10:00:00", "про другое",
              "про другое"),
      Article(2, "про другое", "про другое", "2022-01-01 10:00:00", "про другое", "сервер другое"),
      Article(3, "про другое", "про другое", "2022-01-01 10:00:00", "сервер другое", "про другое"),
      Article(4, "сервер другое", "про другое", "2022-01-01 10:00:00", "про другое", "про другое"),
      // Ties: the same text, newest first, then the highest id.
      Article(5, "равные", "равный текст", "2021-05-05 10:00:00"),
      Article(6, "равные", "равный текст", "2023-05-05 10:00:00"),
      Article(7, "равные", "равный текст", "2023-05-05 10:00:00"),
  });
  EXPECT_EQ(Found("сервер"), (std::vector<std::int64_t>{4, 3, 2, 1}));
  EXPECT_EQ(Found("равный текст"), (std::vector<std::int64_t>{7, 6, 5}));
}

TEST_F(IndexTest, AShorterTextAndMoreOccurrencesWeighMoreButSaturate) {
  Put({
      Article(1, "один", "кот и ещё восемь других слов этого самого текста"),
      Article(2, "два", "кот и одно слово"),
      Article(3, "три", "кот кот кот и одно слово"),
      Article(4, "четыре", "кот кот кот кот кот кот кот кот кот кот кот кот и одно слово"),
  });
  EXPECT_EQ(Found("кот"), (std::vector<std::int64_t>{4, 3, 2, 1}));
  const auto scored = index_.Find("кот", 0, 20, *workspace_);
  ASSERT_EQ(scored.total, 4u);
}

TEST_F(IndexTest, PagesCountEveryMatch) {
  std::vector<SearchArticle> articles;
  for (int i = 1; i <= 45; ++i)
    articles.push_back(
        Article(i, "статья " + std::to_string(i), "общее слово",
                "2020-01-01 10:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i)));
  Put(articles);
  const auto first = index_.Find("слово", 0, 20, *workspace_);
  EXPECT_EQ(first.total, 45u);
  ASSERT_EQ(first.hits.size(), 20u);
  EXPECT_EQ(first.hits.front().id, 45) << "equal scores: newest first";
  EXPECT_EQ(Found("слово", 40, 20), (std::vector<std::int64_t>{5, 4, 3, 2, 1}));
  EXPECT_EQ(Found("слово", 60, 20), std::vector<std::int64_t>{});
  EXPECT_EQ(index_.Find("слово", 60, 20, *workspace_).total, 45u);
}

TEST_F(IndexTest, ChangesShowAtOnceAndMatchAFreshIndex) {
  Put({Article(1, "Первая", "старый текст"), Article(2, "Вторая", "старый текст"),
       Article(3, "Третья", "старый текст")});
  index_.Put(Article(2, "Вторая", "новый текст"), *workspace_);
  index_.Remove(3, *workspace_);
  index_.Remove(99, *workspace_);  // not indexed: nothing happens
  index_.Settle();
  EXPECT_EQ(Found("старый"), std::vector<std::int64_t>{1});
  EXPECT_EQ(Found("новый"), std::vector<std::int64_t>{2});
  EXPECT_EQ(index_.Size(), 2u);

  // Many changes later (and the compactions they cause) the index answers as
  // one built from the articles as they now stand does, order and all.
  std::map<std::int64_t, SearchArticle> now;
  for (std::int64_t id = 1; id <= 2; ++id)
    now[id] = Article(id, id == 1 ? "Первая" : "Вторая", id == 1 ? "старый текст" : "новый текст");
  const char* words[] = {"альфа", "бета", "гамма"};
  for (int round = 0; round < 40; ++round) {
    const std::int64_t id = 1 + round % 5;
    const std::string word = words[round % 3];
    now[id] = Article(id, "статья " + word, word + " и текст " + std::to_string(round));
    index_.Put(now[id], *workspace_);
    if (round % 7 == 6) {
      now.erase(1 + (round + 2) % 5);
      index_.Remove(1 + (round + 2) % 5, *workspace_);
    }
    index_.Settle();
  }
  search::Index fresh;
  for (const auto& [id, article] : now) fresh.Put(article, *workspace_);
  fresh.Settle();
  for (const char* query : {"альфа", "бета", "гамма", "текст", "стат", "старый"}) {
    const auto kept = index_.Find(query, 0, 20, *workspace_);
    const auto built = fresh.Find(query, 0, 20, *workspace_);
    EXPECT_EQ(kept.total, built.total) << query;
    ASSERT_EQ(kept.hits.size(), built.hits.size()) << query;
    for (std::size_t i = 0; i < kept.hits.size(); ++i)
      EXPECT_EQ(kept.hits[i].id, built.hits[i].id) << query;
  }
  EXPECT_EQ(index_.Size(), fresh.Size());
  EXPECT_EQ(index_.TextBytes(), fresh.TextBytes());
}

std::string Shown(const std::vector<search::SnippetPart>& parts) {
  std::string text;
  for (const auto& part : parts) text += part.marked ? "[" + part.text + "]" : part.text;
  return text;
}

TEST_F(IndexTest, SnippetsShowTheMatchWithItsWordsMarked) {
  std::string longText;
  for (int i = 0; i < 60; ++i) longText += "Вступление без нужных слов. ";
  longText += "Здесь речь о кэшировании страниц, и кэш очищается после правки. ";
  for (int i = 0; i < 60; ++i) longText += "Заключение тоже без них. ";
  Put({Article(1, "Длинная", longText),
       Article(2, "Кэширование", "Текст без него.", "2022-01-01 10:00:00", "",
               "Анонс про кэширование")});

  // "кэш" begins "кэширование" too: both match, 1 first with both words in its text.
  const auto hits = index_.Find("кэширование кэш", 0, 20, *workspace_).hits;
  ASSERT_EQ(hits.size(), 2u);
  ASSERT_EQ(hits[0].id, 1);
  const std::string shown = Shown(hits[0].snippet);
  EXPECT_NE(shown.find("о [кэшировании] страниц, и [кэш] очищается"), std::string::npos) << shown;
  EXPECT_TRUE(shown.starts_with("…")) << shown;
  EXPECT_TRUE(shown.ends_with("…")) << shown;

  // Found by its title alone: the preview text stands in.
  const auto byTitle = index_.Find("кэширование", 0, 20, *workspace_).hits;
  ASSERT_EQ(byTitle.size(), 2u);
  EXPECT_EQ(byTitle[0].id, 2) << "the title weighs three times the text";
  EXPECT_EQ(Shown(byTitle[0].snippet), "Анонс про [кэширование]");
  EXPECT_EQ(byTitle[0].url, "a2");
  EXPECT_EQ(byTitle[0].publishTime, "2022-01-01 10:00:00");
}

}  // namespace
