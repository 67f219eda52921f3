// The three repositories against a real MariaDB server with the blog's schema.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/repositories/article.hpp"
#include "internal/repositories/article_tag.hpp"
#include "internal/repositories/tag.hpp"
#include "tests/support/database_fixture.hpp"

namespace {

using models::Article;
using models::ArticlePreview;
using models::NullString;
using models::Tag;
using Table = std::vector<std::vector<std::optional<std::string>>>;

// Drives the article, tag and article-tag repositories against a live database and compares what
// they return with the records written, with raw table contents and with exact error texts. The
// fixture empties the tables and builds a new pool and new repositories before each of its tests,
// and literal ids such as 1 rely on the numbering starting again there. Rows normally go in
// through the repositories, while database_ reaches the same tables directly, to damage a row or
// to look at it without the code under test. The LinkStatements test stands apart: it checks built
// statement text and arguments and uses no fixture.
const context::Background ctx;

// The title, text, preview and image are derived from the url, so articles with different urls
// cannot be mistaken for each other in a comparison. ID and Markdown keep their defaults. Give
// publishTime with its time part if the record is compared after a read, because a bare date comes
// back with 00:00:00 added.
Article MakeArticle(std::string url, std::string publishTime, bool active) {
  Article a;
  a.URL = std::move(url);
  // Uses a.URL because url has already been moved from.
  a.Title = "Заголовок " + a.URL;
  a.PublishTime = std::move(publishTime);
  a.Text = "Текст статьи «" + a.URL + "»\nс переносом";
  a.PreviewText = NullString::Of("Кратко о " + a.URL);
  a.IsActive = active;
  a.Image = NullString::Of("/img/" + a.URL + ".png");
  a.MetaKeywords = NullString::Of("ключ, слово");
  a.MetaDescription = NullString::Of("Описание");
  return a;
}

// The message of a failed read, or "succeeded".
template <class T>
std::string FailureOf(const error::Result<T>& result) {
  // A read that works when it should fail then shows up as a text mismatch, and error() is not
  // called on a good result.
  return result ? "succeeded" : result.error().Message();
}

// The values are matched to the fields of ArticlePreview by position, so this list has to follow
// their order.
ArticlePreview PreviewOf(const Article& a) {
  return {a.ID, a.URL, a.Title, a.PublishTime, a.PreviewText, a.Image};
}

// A named array, since a string literal cannot itself be the template argument for a pointer or
// reference.
constexpr char kRepositoriesDatabase[] = "repositories";

class Repositories : public testsupport::DatabaseSuite<kRepositoriesDatabase> {
 protected:
  void SetUp() override {
    DatabaseSuite::SetUp();
    // A skip raised in the base SetUp only returns from that function, so it has to be checked
    // here before the tables and the pool are used.
    if (IsSkipped()) return;
    EmptyTables();
    // The pool is new for each test because some tests count its connections: 0 before the first
    // statement, 1 after a thousand failing reads.
    pool_ = std::make_shared<sql::Pool>(PoolOptions());
    articles_ = std::make_unique<repositories::articleRepository>(pool_);
    tags_ = std::make_unique<repositories::tagRepository>(pool_);
    links_ = std::make_unique<repositories::articleTagRepository>(pool_);
  }

  // Adds the article and keeps the id the database gave it.
  Article Stored(Article a) {
    auto id = articles_->Add(ctx, a);
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
    // returns void. After a failure the article goes on with id 0.
    EXPECT_TRUE(id) << id.error().Message();
    a.ID = id.value_or(0);
    return a;
  }
  // Add returns no id for a tag, so the stored tag is read back by its url. The url comes first
  // here, while Tag itself is built as id, text, url.
  Tag StoredTag(const std::string& url, const std::string& text) {
    EXPECT_TRUE(tags_->Add(ctx, Tag{0, text, url}));
    auto tag = tags_->GetByURL(ctx, url);
    EXPECT_TRUE(tag) << tag.error().Message();
    return tag.value_or(Tag{});
  }

  // Shared with the three repositories; the tests also use it directly to count connections and to
  // read the session's counters.
  std::shared_ptr<sql::Pool> pool_;
  std::unique_ptr<repositories::articleRepository> articles_;
  std::unique_ptr<repositories::tagRepository> tags_;
  std::unique_ptr<repositories::articleTagRepository> links_;
};

// An id that matches nothing gives an empty list, not the no-rows error, and IsUsed answers false.
TEST_F(Repositories, EmptyTablesGiveEmptyLists) {
  auto all = articles_->GetAll(ctx);
  auto previews = articles_->GetAllPreview(ctx);
  auto byTag = articles_->GetPreviewByTagID(ctx, 1);
  auto tags = tags_->GetAll(ctx);
  auto used = tags_->GetAllUsed(ctx);
  auto ofArticle = tags_->GetByArticleID(ctx, 1);
  // All six results are checked before any of them is dereferenced.
  ASSERT_TRUE(all && previews && byTag && tags && used && ofArticle);
  EXPECT_TRUE(all->empty() && previews->empty() && byTag->empty());
  EXPECT_TRUE(tags->empty() && used->empty() && ofArticle->empty());
  auto isUsed = tags_->IsUsed(ctx, 1);
  ASSERT_TRUE(isUsed);
  EXPECT_FALSE(*isUsed);
}

TEST_F(Repositories, AnArticleRoundTripsByteForByte) {
  Article full = MakeArticle("полная-статья", "2024-05-06 07:08:09", true);
  // The explicit length is needed for the NUL byte, at which a plain literal would stop. The
  // length counts bytes, not letters: a Cyrillic letter takes two, the dash three and the tree
  // four, and the NUL is the 52nd.
  full.Text = std::string("Юникод: ёЁ «ёлочки» — 🎄\t\\ ' \" \0 конец", 52);
  // MakeArticle leaves Markdown unset, so it is given here to have that column take part in the
  // round trip.
  full.Markdown = NullString::Of("Источник: `std::vector<int>` & **жирно**");
  // Stored works on its own copy, so the id has to be carried back into full before the
  // comparisons.
  full.ID = Stored(full).ID;
  EXPECT_EQ(full.ID, 1);

  auto byID = articles_->GetByID(ctx, full.ID);
  ASSERT_TRUE(byID) << byID.error().Message();
  EXPECT_EQ(*byID, full);
  auto byURL = articles_->GetByURL(ctx, "полная-статья");
  ASSERT_TRUE(byURL) << byURL.error().Message();
  EXPECT_EQ(*byURL, full);
}

TEST_F(Repositories, AbsentTextsAreStoredAsNullAndReadBackAbsent) {
  Article bare = MakeArticle("bare", "2024-01-02", false);
  bare.ID = 77;  // ignored: the database picks the id
  bare.PreviewText = {};
  bare.Image = {};
  bare.MetaKeywords = {};
  bare.MetaDescription = {};
  auto id = articles_->Add(ctx, bare);
  ASSERT_TRUE(id) << id.error().Message();
  EXPECT_EQ(*id, 1);
  // Read past the repository, because the raw cells tell a NULL from an empty string whatever the
  // repository's own mapping does.
  EXPECT_EQ(database_->Query(
                "SELECT image, preview_text, meta_keywords, meta_desc, is_active FROM article"),
            (Table{{std::nullopt, std::nullopt, std::nullopt, std::nullopt, "0"}}));

  auto read = articles_->GetByURL(ctx, "bare");
  ASSERT_TRUE(read) << read.error().Message();
  bare.ID = 1;
  // The date was written without a time, and the column gives it back as midnight.
  bare.PublishTime = "2024-01-02 00:00:00";
  EXPECT_EQ(*read, bare);
  EXPECT_FALSE(read->IsActive);
}

TEST_F(Repositories, APageOfTheListFiltersByATitlePartWithoutWildcards) {
  const char* titles[] = {"Каналы в Go", "Горутины и каналы", "Скидка 50% на всё", "a_b", "ab"};
  std::vector<std::int64_t> ids;
  int day = 1;
  for (const char* title : titles) {
    // The "0" before the day gives a valid date only up to day 9; the five titles use 1 to 5. Only
    // the even days, 2 and 4, are active, so the results below also show that the list does not
    // filter on activity.
    Article a = MakeArticle("a" + std::to_string(day),
                            "2024-03-0" + std::to_string(day) + " 10:00:00", day % 2 == 0);
    a.Title = title;
    ids.push_back(Stored(a).ID);
    ++day;
  }
  // Two on one time: the newer id first.
  Article twin = MakeArticle("twin", "2024-03-05 10:00:00", true);
  twin.Title = "ab twin";
  ids.push_back(Stored(twin).ID);

  auto listed = [&](const std::string& part, std::int64_t limit, std::int64_t offset) {
    std::vector<std::int64_t> found;
    auto page = articles_->GetPage(ctx, part, limit, offset);
    EXPECT_TRUE(page) << page.error().Message();
    // value_or gives an empty list after a failed page, since the EXPECT above does not stop the
    // function.
    for (const auto& a : page.value_or(std::vector<Article>{})) found.push_back(a.ID);
    return found;
  };
  using IDs = std::vector<std::int64_t>;
  // Newest first: ids[5] and ids[4] share 2024-03-05 10:00:00, so the larger id leads, and day 4
  // follows. Six rows make two pages of three, and offset 6 lies just past the end, which is an
  // empty page and not an error.
  EXPECT_EQ(listed("", 3, 0), (IDs{ids[5], ids[4], ids[3]}));
  EXPECT_EQ(listed("", 3, 3), (IDs{ids[2], ids[1], ids[0]}));
  EXPECT_EQ(listed("", 3, 6), IDs{});
  EXPECT_EQ(listed("каналы", 10, 0), (IDs{ids[1], ids[0]})) << "letter case aside";
  EXPECT_EQ(listed("50%", 10, 0), IDs{ids[2]});
  // Taken as a wildcard, this would list all six articles; only the title with "50%" holds the
  // character itself.
  EXPECT_EQ(listed("%", 10, 0), IDs{ids[2]}) << "a percent sign is itself";
  EXPECT_EQ(listed("a_b", 10, 0), IDs{ids[3]}) << "so is an underscore";
  // No title contains an exclamation mark, so this finds nothing.
  EXPECT_EQ(listed("!", 10, 0), IDs{});

  auto page = articles_->GetPage(ctx, "Скидка", 1, 0);
  ASSERT_TRUE(page && page->size() == 1u);
  EXPECT_EQ((*page)[0].URL, "a3");
  EXPECT_EQ((*page)[0].PublishTime, "2024-03-03 10:00:00");
  // The article of day 3 is inactive and still listed. Its Text is empty although one was stored,
  // so a page does not carry the article's body.
  EXPECT_TRUE((*page)[0].IsActive == false && (*page)[0].Text.empty());
}

// The articles are stored out of date order, so sorting by id would not give the expected lists.
// The inactive one is second newest and has to drop out from between two active ones in the
// previews.
TEST_F(Repositories, ArticleListsAreNewestFirstAndPreviewsOnlyActive) {
  const Article middle = Stored(MakeArticle("middle", "2024-02-01 10:00:00", true));
  const Article hidden = Stored(MakeArticle("hidden", "2024-03-01 10:00:00", false));
  const Article oldest = Stored(MakeArticle("oldest", "2023-12-31 23:59:59", true));
  const Article newest = Stored(MakeArticle("newest", "2024-04-01 00:00:00", true));

  auto all = articles_->GetAll(ctx);
  ASSERT_TRUE(all) << all.error().Message();
  EXPECT_EQ(*all, (std::vector<Article>{newest, hidden, middle, oldest}));

  auto previews = articles_->GetAllPreview(ctx);
  ASSERT_TRUE(previews) << previews.error().Message();
  EXPECT_EQ(*previews,
            (std::vector<ArticlePreview>{PreviewOf(newest), PreviewOf(middle), PreviewOf(oldest)}));
}

// A filter that leaves no row is a successful read with an empty list.
TEST_F(Repositories, WithNoActiveArticleThePreviewsAreEmptyButGetAllIsNot) {
  Stored(MakeArticle("draft", "2024-01-01 00:00:00", false));
  auto previews = articles_->GetAllPreview(ctx);
  ASSERT_TRUE(previews);
  EXPECT_TRUE(previews->empty());
  auto all = articles_->GetAll(ctx);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 1u);
}

// No tag rows are stored: the links name bare ids, and the previews are found through the links
// alone. The draft is newer than both other articles of tag 1, so it would come first if inactive
// articles were let through, and it is the only article of tag 2, whose list is therefore empty.
TEST_F(Repositories, PreviewsOfATagAreItsActiveArticles) {
  const Article first = Stored(MakeArticle("first", "2024-01-01 00:00:00", true));
  const Article second = Stored(MakeArticle("second", "2024-02-01 00:00:00", true));
  const Article draft = Stored(MakeArticle("draft", "2024-03-01 00:00:00", false));
  const Article other = Stored(MakeArticle("other", "2024-04-01 00:00:00", true));
  ASSERT_TRUE(links_->Add(ctx, first.ID, {1}));
  ASSERT_TRUE(links_->Add(ctx, second.ID, {1}));
  ASSERT_TRUE(links_->Add(ctx, draft.ID, {1, 2}));
  ASSERT_TRUE(links_->Add(ctx, other.ID, {3}));

  auto ofOne = articles_->GetPreviewByTagID(ctx, 1);
  ASSERT_TRUE(ofOne) << ofOne.error().Message();
  EXPECT_EQ(*ofOne, (std::vector<ArticlePreview>{PreviewOf(second), PreviewOf(first)}));
  auto ofTwo = articles_->GetPreviewByTagID(ctx, 2);
  ASSERT_TRUE(ofTwo);
  EXPECT_TRUE(ofTwo->empty());
}

TEST_F(Repositories, UpdateOverwritesEveryColumnAndDeleteRemoves) {
  const Article original = Stored(MakeArticle("before", "2024-01-01 12:00:00", true));
  Article changed = MakeArticle("after", "2025-02-03", false);
  changed.ID = original.ID;
  // Clearing the optional texts shows that an update writes NULL over an old value; a column
  // missing from the statement would keep its old text and fail the comparison below.
  changed.Image = {};
  changed.PreviewText = {};
  changed.MetaKeywords = {};
  changed.MetaDescription = {};
  ASSERT_TRUE(articles_->Update(ctx, changed));
  changed.PublishTime = "2025-02-03 00:00:00";
  auto read = articles_->GetByID(ctx, original.ID);
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(*read, changed);

  Article ghost = changed;
  // Updating or deleting an id that has no row succeeds. Only a read, as at the end of this test,
  // reports that the row is not there.
  ghost.ID = 999;
  EXPECT_TRUE(articles_->Update(ctx, ghost));
  EXPECT_TRUE(articles_->Delete(ctx, 999));

  ASSERT_TRUE(articles_->Delete(ctx, original.ID));
  auto gone = articles_->GetByID(ctx, original.ID);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().IsNoRows());
}

TEST_F(Repositories, MissingRowsGiveTheNoRowsError) {
  // One article and one tag are present, so the errors below come from the search finding no match
  // and not from an empty table.
  Stored(MakeArticle("present", "2024-01-01 00:00:00", true));
  StoredTag("present", "Есть");
  // The empty url is searched for like any other value and finds no row.
  const error::Result<Article> articleReads[] = {articles_->GetByID(ctx, 42),
                                                 articles_->GetByURL(ctx, "absent"),
                                                 articles_->GetByURL(ctx, "")};
  for (const auto& read : articleReads) {
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().IsNoRows());
    EXPECT_EQ(read.error().Message(), "sql: no rows in result set");
  }
  const error::Result<Tag> tagReads[] = {tags_->GetByID(ctx, 42), tags_->GetByURL(ctx, "absent")};
  for (const auto& read : tagReads) {
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().IsNoRows());
    EXPECT_EQ(read.error().Message(), "sql: no rows in result set");
  }
}

// A refused write has to carry the server's number and text unchanged and must not pass for the
// no-rows error, which callers test for separately.
TEST_F(Repositories, ARefusedInsertReturnsTheServersError) {
  Stored(MakeArticle("taken", "2024-01-01 00:00:00", true));
  auto again = articles_->Add(ctx, MakeArticle("taken", "2024-01-01 00:00:00", true));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "Error 1062: Duplicate entry 'taken' for key 'article_url'");
  EXPECT_FALSE(again.error().IsNoRows());

  auto badDate = articles_->Add(ctx, MakeArticle("bad-date", "вчера", true));
  ASSERT_FALSE(badDate);
  // The server puts the database's name in this message, so it is taken from the fixture.
  EXPECT_EQ(badDate.error().Message(),
            "Error 1292: Incorrect datetime value: 'вчера' for column `" + database_->Name() +
                "`.`article`.`publish_time` at row 1");
}

// Rows that break the schema's promises: the whole read fails, lists included,
// even when good rows come before the bad one.
TEST_F(Repositories, ABrokenRowFailsEveryReadThatIncludesIt) {
  // Newer than the bad article, so in a newest-first list the good row is converted before the bad
  // one fails.
  const Article good = Stored(MakeArticle("good", "2025-01-01 00:00:00", true));
  ASSERT_TRUE(links_->Add(ctx, good.ID, {1}));
  // Each case damages the row with url 'bad' by direct SQL and lists the exact messages expected
  // from the reads. An empty repair means nothing has to be undone before the row is deleted.
  struct Case {
    const char* what;
    const char* breakIt;
    const char* repair;
    std::string articleMessage;  // reads with every column
    std::string previewMessage;  // preview reads; empty: they leave the row out
  };
  // The NULL title needs the column's NOT NULL lifted first, and the repair fills the title before
  // putting NOT NULL back, which the server could refuse while a NULL remains. Column indexes in
  // the messages count from 0, so title at index 3 is the fourth column. The row with is_active of
  // 2 fails the reads of whole articles, but the previews leave it out and still succeed.
  const Case cases[] = {
      {"NULL title",
       "ALTER TABLE article MODIFY title VARCHAR(255) NULL; UPDATE article SET title = NULL WHERE "
       "url = 'bad'",
       "UPDATE article SET title = 'x' WHERE url = 'bad'; ALTER TABLE article MODIFY title "
       "VARCHAR(255) NOT NULL",
       "sql: Scan error on column index 3, name \"title\": converting NULL to string is "
       "unsupported",
       "sql: Scan error on column index 3, name \"title\": converting NULL to string is "
       "unsupported"},
      {"is_active of 2", "UPDATE article SET is_active = 2 WHERE url = 'bad'", "",
       "sql: Scan error on column index 9, name \"is_active\": converting \"2\" to bool is "
       "unsupported: a flag is "
       "0 or 1",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Article bad = Stored(MakeArticle("bad", "2020-01-01 00:00:00", true));
    ASSERT_TRUE(links_->Add(ctx, bad.ID, {1}));
    database_->Exec(c.breakIt);

    for (const auto& message :
         {FailureOf(articles_->GetAll(ctx)), FailureOf(articles_->GetByID(ctx, bad.ID)),
          FailureOf(articles_->GetByURL(ctx, "bad"))}) {
      EXPECT_EQ(message, c.articleMessage);
    }
    auto previews = articles_->GetAllPreview(ctx);
    auto byTag = articles_->GetPreviewByTagID(ctx, 1);
    if (c.previewMessage.empty()) {
      ASSERT_TRUE(previews && byTag);
      EXPECT_EQ(*previews, std::vector<ArticlePreview>{PreviewOf(good)});
      EXPECT_EQ(*byTag, std::vector<ArticlePreview>{PreviewOf(good)});
    } else {
      ASSERT_FALSE(previews);
      EXPECT_EQ(previews.error().Message(), c.previewMessage);
      ASSERT_FALSE(byTag);
      EXPECT_EQ(byTag.error().Message(), c.previewMessage);
    }
    // The damage stays with the bad row: reading the good one by its id still works.
    EXPECT_TRUE(articles_->GetByID(ctx, good.ID));

    // Repaired before the next case, because the change to the column would outlive the row.
    if (*c.repair != '\0') database_->Exec(c.repair);
    // The links and the article are removed so that the next case can store the url 'bad' again,
    // which the unique key would otherwise refuse.
    ASSERT_TRUE(links_->DeleteByArticleID(ctx, bad.ID));
    ASSERT_TRUE(articles_->Delete(ctx, bad.ID));
  }
}

// 500 rounds of two reads each fail while converting the row, after the query itself has worked. A
// connection or a statement lost on that path would show in the counts that follow.
TEST_F(Repositories, AThousandFailingReadsLeaveThePoolServing) {
  const Article bad = Stored(MakeArticle("bad", "2020-01-01 00:00:00", true));
  database_->Exec("UPDATE article SET is_active = 2");
  for (int i = 0; i < 500; ++i) {
    ASSERT_FALSE(articles_->GetAll(ctx));
    ASSERT_FALSE(articles_->GetByID(ctx, bad.ID));
  }
  // A single connection also means that the session counters read next cover all the reads above,
  // since such counters belong to one connection.
  EXPECT_EQ(pool_->OpenConnections(), 1u);
  auto status = pool_->Query(
      ctx, "SHOW SESSION STATUS WHERE Variable_name IN ('Com_stmt_prepare', 'Com_stmt_close')");
  ASSERT_TRUE(status);
  ASSERT_EQ(status->Size(), 2u);
  // Column 1 holds the counter's value, column 0 its name.
  EXPECT_EQ(status->Cell(0, 1), status->Cell(1, 1));  // every prepared statement was closed
  // With the row mended, the same pool has to deliver it, which shows that the failures left the
  // connection usable.
  database_->Exec("UPDATE article SET is_active = 1");
  auto all = articles_->GetAll(ctx);
  ASSERT_TRUE(all) << all.error().Message();
  EXPECT_EQ(all->size(), 1u);
}

TEST_F(Repositories, TagsRoundTripAndUpdate) {
  const Tag cpp = StoredTag("cpp", "C++");
  const Tag russian = StoredTag("русский", "Русский «тег» ёЁ");
  // The ids 1 and 2 follow the order of storing in the emptied table.
  EXPECT_EQ(cpp, (Tag{1, "C++", "cpp"}));
  EXPECT_EQ(russian, (Tag{2, "Русский «тег» ёЁ", "русский"}));

  auto all = tags_->GetAll(ctx);
  ASSERT_TRUE(all) << all.error().Message();
  // Compared without order, because the statement behind tagRepository::GetAll has no ORDER BY.
  EXPECT_THAT(*all, ::testing::UnorderedElementsAre(cpp, russian));
  auto byID = tags_->GetByID(ctx, 2);
  ASSERT_TRUE(byID);
  EXPECT_EQ(*byID, russian);

  ASSERT_TRUE(tags_->Update(ctx, Tag{1, "Си++", "c-plus-plus"}));
  // As with articles, updating an absent id is not an error.
  EXPECT_TRUE(tags_->Update(ctx, Tag{99, "никто", "nobody"}));
  auto updated = tags_->GetByURL(ctx, "c-plus-plus");
  ASSERT_TRUE(updated);
  EXPECT_EQ(*updated, (Tag{1, "Си++", "c-plus-plus"}));

  // The text is new and only the url repeats, so it is the key on the url that refuses the row.
  auto duplicate = tags_->Add(ctx, Tag{0, "Другой", "русский"});
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().Message(), "Error 1062: Duplicate entry 'русский' for key 'tag_url'");
}

// The popular tag has links to three active articles and a draft but must be listed once. The
// draft-only tag is absent from GetAllUsed, yet IsUsed answers true for it, because IsUsed counts
// links and does not look at whether the article is active.
TEST_F(Repositories, UsedTagsAreThoseOfActiveArticlesListedOnce) {
  const Tag popular = StoredTag("popular", "Популярный");
  const Tag draftOnly = StoredTag("draft-only", "Только черновик");
  const Tag unused = StoredTag("unused", "Без статей");
  std::vector<Article> active;
  for (const char* url : {"a", "b", "c"}) {
    active.push_back(Stored(MakeArticle(url, "2024-01-01 00:00:00", true)));
    ASSERT_TRUE(links_->Add(ctx, active.back().ID, {popular.ID}));
  }
  const Article draft = Stored(MakeArticle("draft", "2024-01-01 00:00:00", false));
  ASSERT_TRUE(links_->Add(ctx, draft.ID, {draftOnly.ID, popular.ID}));

  auto used = tags_->GetAllUsed(ctx);
  ASSERT_TRUE(used) << used.error().Message();
  EXPECT_EQ(*used, std::vector<Tag>{popular});

  for (const auto& [tag, expected] :
       {std::pair{popular, true}, {draftOnly, true}, {unused, false}}) {
    auto isUsed = tags_->IsUsed(ctx, tag.ID);
    ASSERT_TRUE(isUsed) << isUsed.error().Message();
    EXPECT_EQ(*isUsed, expected) << tag.URL;
  }

  auto ofDraft = tags_->GetByArticleID(ctx, draft.ID);
  ASSERT_TRUE(ofDraft);
  EXPECT_THAT(*ofDraft, ::testing::UnorderedElementsAre(popular, draftOnly));

  // Deleting a tag leaves its links, which the joins then no longer see.
  ASSERT_TRUE(tags_->Delete(ctx, popular.ID));
  auto afterDelete = tags_->GetByArticleID(ctx, draft.ID);
  ASSERT_TRUE(afterDelete);
  EXPECT_EQ(*afterDelete, std::vector<Tag>{draftOnly});
  auto usedAfter = tags_->GetAllUsed(ctx);
  ASSERT_TRUE(usedAfter);
  // The popular tag's row is gone, and the remaining linked tag belongs only to the draft.
  EXPECT_TRUE(usedAfter->empty());
  // IsUsed reads only article_tag, so it still finds the links of the deleted tag.
  auto stillLinked = tags_->IsUsed(ctx, popular.ID);
  ASSERT_TRUE(stillLinked);
  EXPECT_TRUE(*stillLinked);
}

// For article 7 the insert repeats the article's id in each pair, so tags 5 and 3 give the
// arguments 7, 5, 7, 3. The delete binds it once, giving 7, 5, 3. The order of the tags is kept
// and so are duplicates: 9, 1, 9 makes three pairs, not two.
TEST(LinkStatements, AreBuiltForEachTagID) {
  struct Case {
    std::vector<std::int64_t> tagIDs;
    std::string insert;
    std::vector<std::int64_t> insertArgs;
    std::string remove;
    std::vector<std::int64_t> removeArgs;
  };
  const Case cases[] = {
      {{5},
       "INSERT INTO article_tag (article_id, tag_id) VALUES (?, ?)",
       {7, 5},
       "DELETE FROM article_tag WHERE article_id = ? AND tag_id IN (?)",
       {7, 5}},
      {{5, 3},
       "INSERT INTO article_tag (article_id, tag_id) VALUES (?, ?),(?, ?)",
       {7, 5, 7, 3},
       "DELETE FROM article_tag WHERE article_id = ? AND tag_id IN (?,?)",
       {7, 5, 3}},
      {{9, 1, 9},
       "INSERT INTO article_tag (article_id, tag_id) VALUES (?, ?),(?, ?),(?, ?)",
       {7, 9, 7, 1, 7, 9},
       "DELETE FROM article_tag WHERE article_id = ? AND tag_id IN (?,?,?)",
       {7, 9, 1, 9}},
  };
  for (const auto& c : cases) {
    const auto insert = repositories::LinkInsertStatement(7, c.tagIDs);
    EXPECT_EQ(insert.text, c.insert);
    EXPECT_EQ(insert.args, c.insertArgs);
    const auto remove = repositories::LinkDeleteStatement(7, c.tagIDs);
    EXPECT_EQ(remove.text, c.remove);
    EXPECT_EQ(remove.args, c.removeArgs);
  }
}

TEST_F(Repositories, LinksAreWrittenAndRemovedInOneStatement) {
  // An empty list sends nothing: the fresh pool never even connects.
  ASSERT_TRUE(links_->Add(ctx, 1, {}));
  ASSERT_TRUE(links_->Delete(ctx, 1, {}));
  EXPECT_EQ(pool_->OpenConnections(), 0u);

  ASSERT_TRUE(links_->Add(ctx, 1, {4, 2, 3}));
  ASSERT_TRUE(links_->Add(ctx, 2, {2}));
  const std::string links =
      "SELECT article_id, tag_id FROM article_tag ORDER BY article_id, tag_id";
  EXPECT_EQ(database_->Query(links), (Table{{"1", "2"}, {"1", "3"}, {"1", "4"}, {"2", "2"}}));

  // One refused link refuses the whole statement.
  auto refused = links_->Add(ctx, 2, {5, 2});
  ASSERT_FALSE(refused);
  // The key '2-2' is article 2 with tag 2, linked earlier. Tag 5 stands before it in the list and
  // is not stored either, as the unchanged table shows.
  EXPECT_EQ(refused.error().Message(), "Error 1062: Duplicate entry '2-2' for key 'PRIMARY'");
  EXPECT_EQ(database_->Query(links), (Table{{"1", "2"}, {"1", "3"}, {"1", "4"}, {"2", "2"}}));

  // Tag 99 is not linked and is passed over. Tag 2 is removed from article 1 only; its link to
  // article 2 stays.
  ASSERT_TRUE(links_->Delete(ctx, 1, {4, 2, 99}));
  EXPECT_EQ(database_->Query(links), (Table{{"1", "3"}, {"2", "2"}}));
  ASSERT_TRUE(links_->DeleteByArticleID(ctx, 1));
  // The second call finds no links left and still succeeds.
  ASSERT_TRUE(links_->DeleteByArticleID(ctx, 1));
  EXPECT_EQ(database_->Query(links), (Table{{"2", "2"}}));
}

}  // namespace
