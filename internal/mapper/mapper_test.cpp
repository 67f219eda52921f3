// Conversions of stored records into presentation records and template values.
#include <gtest/gtest.h>

#include "internal/mapper/article.hpp"
#include "internal/mapper/tag.hpp"
#include "internal/mapper/view.hpp"

namespace {

// Checks the conversions between stored records, presentation records, the admin form and template
// values, mostly by following one sample article through them. This function returns a fresh copy
// of that article with every optional text filled except the Markdown source, so a test can blank
// or spoil one field without touching the others. Dates are the only input that makes a conversion
// fail here, so the failure tests change nothing but PublishTime. The template tests chain two
// steps, from model to DTO and from DTO to view, and so depend on both.
models::Article StoredArticle() {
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

// Derives the address and title from the id, so 4 gives "a4" and "Статья 4", and a list test can
// tell its records apart. Image is left NULL to cover the empty case.
models::ArticlePreview Preview(std::int64_t id, std::string publishTime) {
  return {.ID = id,
          .URL = "a" + std::to_string(id),
          .Title = "Статья " + std::to_string(id),
          .PublishTime = std::move(publishTime),
          .PreviewText = models::NullString::Of("превью"),
          .Image = {}};
}

TEST(Mapper, ArticleFieldsAreCopiedAndTheDateIsRussian) {
  auto dto = mapper::ConvertArticleModelToDTO(StoredArticle());
  // ASSERT rather than EXPECT, because the lines below dereference the result, which holds no
  // value after a failure.
  ASSERT_TRUE(dto.has_value());
  EXPECT_EQ(dto->ID, 7);
  EXPECT_EQ(dto->URL, "go-channels");
  EXPECT_EQ(dto->Title, "Каналы в Go");
  EXPECT_EQ(dto->PublishTime, "5 марта 2021");
  EXPECT_EQ(dto->Text, "<p>Текст</p>");
  EXPECT_EQ(dto->Image, "/img/go.svg");
  EXPECT_EQ(dto->MetaKeywords, "go, каналы");
  EXPECT_EQ(dto->MetaDescription, "Про каналы");
}

TEST(Mapper, NullTextsBecomeEmpty) {
  auto article = StoredArticle();
  article.Image = {};
  article.MetaKeywords = {};
  article.MetaDescription = {};
  auto dto = mapper::ConvertArticleModelToDTO(article);
  ASSERT_TRUE(dto.has_value());
  EXPECT_EQ(dto->Image, "");
  EXPECT_EQ(dto->MetaKeywords, "");
  EXPECT_EQ(dto->MetaDescription, "");

  // 2020 is a leap year, so 29 February is a valid day here; the same day in 2021 is refused in
  // the next test.
  auto previews = mapper::ConvertArticlePreviewModelsToDTO({Preview(1, "2020-02-29 10:00:00")});
  ASSERT_TRUE(previews.has_value());
  EXPECT_EQ((*previews)[0].Image, "");
  EXPECT_EQ((*previews)[0].PreviewText, "превью");
  EXPECT_EQ((*previews)[0].PublishTime, "29 февраля 2020");
}

TEST(Mapper, OneBadDateFailsTheWholeList) {
  // The bad record stands between two good ones, so the failure must come through even though the
  // first record converts and the third would.
  std::vector<models::ArticlePreview> previews{Preview(1, "2024-01-02 10:00:00"),
                                               Preview(2, "2021-02-29 10:00:00"),
                                               Preview(3, "2019-12-31 23:59:59")};
  auto converted = mapper::ConvertArticlePreviewModelsToDTO(previews);
  ASSERT_FALSE(converted.has_value());
  // The message quotes the stored text, which tells which record of the list was at fault.
  EXPECT_EQ(converted.error().Message(), "parsing time \"2021-02-29 10:00:00\": day out of range");

  auto article = StoredArticle();
  std::vector<models::Article> articles{article, article};
  // A day without a time is refused in a stored record, although the form uses exactly that shape.
  // The first article stays valid, so the failure comes from the second.
  articles[1].PublishTime = "2021-03-05";
  auto all = mapper::ConvertArticleModelsToDTO(articles);
  ASSERT_FALSE(all.has_value());
  EXPECT_EQ(all.error().Message(),
            "parsing time \"2021-03-05\": not in the form YYYY-MM-DD HH:MM:SS");

  // An empty date is a failure too, not an empty text as with the optional fields.
  article.PublishTime = "";
  EXPECT_FALSE(mapper::ConvertArticleModelToDTO(article).has_value());
}

TEST(Mapper, ListsKeepTheirOrder) {
  // The ids and dates are given in an order that sorting by id would change, so a converter that
  // sorted that way would fail here.
  auto previews = mapper::ConvertArticlePreviewModelsToDTO(
      {Preview(3, "2024-05-01 08:00:00"), Preview(1, "2019-12-31 23:59:59")});
  ASSERT_TRUE(previews.has_value());
  ASSERT_EQ(previews->size(), 2u);
  EXPECT_EQ((*previews)[0].ID, 3);
  EXPECT_EQ((*previews)[1].PublishTime, "31 декабря 2019");
  EXPECT_TRUE(mapper::ConvertArticlePreviewModelsToDTO({})->empty());
  EXPECT_TRUE(mapper::ConvertArticleModelsToDTO({})->empty());

  // Tags carry no date, so their conversion has nothing to fail on and returns the plain list
  // without a result to check.
  auto tags = mapper::ConvertTagModelsToDTO(
      {{.ID = 2, .Tag = "Go", .URL = "go"}, {.ID = 1, .Tag = "Алгоритмы", .URL = "algorithms"}});
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags[0].ID, 2);
  EXPECT_EQ(tags[0].URL, "go");
  EXPECT_EQ(tags[0].Tag, "Go");
  EXPECT_EQ(tags[1].Tag, "Алгоритмы");
  EXPECT_TRUE(mapper::ConvertTagModelsToDTO({}).empty());
}

// The key must exist and hold a string: at() throws on a missing key, which gtest reports as a
// failure of the test, and the string pointer is dereferenced unchecked.
std::string Text(const view::Map& map, const char* key) { return *map.at(key).AsString(); }

TEST(Mapper, TemplateValuesUseTheFieldNames) {
  auto article =
      mapper::ConvertArticleDTOToView(*mapper::ConvertArticleModelToDTO(StoredArticle()));
  // The map is borrowed from the view value, so that value is kept in a named variable for as long
  // as the reference is used.
  const auto& a = *article.AsMap();
  // Nine DTO fields and the derived URLPath. The exact count makes a field added to the view fail
  // here until the test names it.
  EXPECT_EQ(a.size(), 10u);
  EXPECT_EQ(*a.at("ID").AsInt(), 7);
  EXPECT_EQ(Text(a, "URL"), "go-channels");
  EXPECT_EQ(Text(a, "URLPath"), "go-channels");
  EXPECT_EQ(Text(a, "Title"), "Каналы в Go");
  EXPECT_EQ(Text(a, "PublishTime"), "5 марта 2021");
  EXPECT_EQ(Text(a, "Text"), "<p>Текст</p>");
  EXPECT_EQ(Text(a, "Image"), "/img/go.svg");
  EXPECT_EQ(Text(a, "MetaKeywords"), "go, каналы");
  EXPECT_EQ(Text(a, "MetaDescription"), "Про каналы");
  // The stored time carries no zone and is printed as UTC, with its digits unchanged.
  EXPECT_EQ(Text(a, "PublishTimeISO"), "2021-03-05T09:04:05Z");

  auto previews = mapper::ConvertArticlePreviewDTOsToView(
      *mapper::ConvertArticlePreviewModelsToDTO({Preview(4, "2022-06-15 12:00:00")}));
  const auto& p = *(*previews.AsList())[0].AsMap();
  // Seven preview fields and URLPath.
  EXPECT_EQ(p.size(), 8u);
  EXPECT_EQ(*p.at("ID").AsInt(), 4);
  EXPECT_EQ(Text(p, "URL"), "a4");
  EXPECT_EQ(Text(p, "URLPath"), "a4");
  EXPECT_EQ(Text(p, "Title"), "Статья 4");
  EXPECT_EQ(Text(p, "PublishTime"), "15 июня 2022");
  EXPECT_EQ(Text(p, "PreviewText"), "превью");
  EXPECT_EQ(Text(p, "Image"), "");
  EXPECT_EQ(Text(p, "PublishTimeISO"), "2022-06-15T12:00:00Z");

  // The address as a link carries it: one segment, case kept, anything else encoded.
  auto tags = mapper::ConvertTagDTOsToView({{.ID = 1, .URL = "Сети a/b", .Tag = "PHP"}});
  const auto& t = *(*tags.AsList())[0].AsMap();
  // ID, URL and Tag, with URLPath beside them.
  EXPECT_EQ(t.size(), 4u);
  EXPECT_EQ(*t.at("ID").AsInt(), 1);
  EXPECT_EQ(Text(t, "URL"), "Сети a/b");
  // Each Cyrillic letter is two bytes in UTF-8 and so gives two escapes: "С" becomes %D0%A1. The
  // space is %20, not a plus sign, and the slash is %2F, so it cannot split the segment.
  EXPECT_EQ(Text(t, "URLPath"), "%D0%A1%D0%B5%D1%82%D0%B8%20a%2Fb");
  EXPECT_EQ(Text(t, "Tag"), "PHP");
  EXPECT_TRUE(mapper::ConvertTagDTOsToView({}).AsList()->empty());
}

TEST(Mapper, StoredArticleToFormShowsTheDateAsADayAndChoosesItsTags) {
  auto article = StoredArticle();
  // One text before and one after the filled MetaKeywords are made NULL, so a mix-up between the
  // optional fields would show.
  article.PreviewText = {};
  article.MetaDescription = {};
  auto form = mapper::ConvertArticleModelToForm(
      article, {{.ID = 3, .Tag = "Go", .URL = "go"}, {.ID = 5, .Tag = "PHP", .URL = "php"}});
  ASSERT_TRUE(form.has_value()) << form.error().Message();
  EXPECT_EQ(form->ID, 7);
  EXPECT_EQ(form->Title, "Каналы в Go");
  EXPECT_EQ(form->URL, "go-channels");
  EXPECT_EQ(form->Text, "<p>Текст</p>");
  EXPECT_EQ(form->Image, "/img/go.svg");
  EXPECT_EQ(form->PreviewText, "");
  EXPECT_EQ(form->MetaKeywords, "go, каналы");
  EXPECT_EQ(form->MetaDescription, "");
  EXPECT_TRUE(form->IsActive);
  EXPECT_EQ(form->PublishTime, "2021-03-05");
  // Tags stays empty even though two tags were passed; they appear only as keys of ActiveTags.
  EXPECT_TRUE(form->Tags.empty());
  EXPECT_EQ(form->ActiveTags, (std::map<std::int64_t, bool>{{3, true}, {5, true}}));
  EXPECT_EQ(form->Format, "html");

  // An article written in Markdown is edited as its source, not as the HTML made from it.
  article.Markdown = models::NullString::Of("Текст *курсивом*");
  auto markdownForm = mapper::ConvertArticleModelToForm(article, {});
  ASSERT_TRUE(markdownForm.has_value());
  EXPECT_EQ(markdownForm->Text, "Текст *курсивом*");
  EXPECT_EQ(markdownForm->Format, "markdown");

  // The Markdown source is still set, so this shows that the date is checked whichever text the
  // form would carry.
  article.PublishTime = "2021-02-29 10:00:00";
  EXPECT_FALSE(mapper::ConvertArticleModelToForm(article, {}).has_value());
}

TEST(Mapper, FormToStoredArticleTurnsOnlyEmptyOptionalTextsIntoNull) {
  // The optional texts cover three cases: empty, filled, and only spaces. The spaces must survive,
  // because the converter tests for emptiness and does not trim.
  const models::ArticleForm form{.ID = 9,
                                 .Title = "Заголовок",
                                 .Image = "/img/a.png",
                                 .URL = "zagolovok",
                                 .Text = "<p>x</p>",
                                 .Format = "html",
                                 .PreviewText = "",
                                 .MetaKeywords = "   ",
                                 .MetaDescription = "",
                                 .IsActive = true,
                                 .PublishTime = "2024-01-31",
                                 .Tags = {"1"},
                                 .ActiveTags = {{1, true}}};
  const auto article = mapper::ConvertArticleFormToModel(form);
  // Compares the whole record, so a field that should have stayed unset fails as well. The day is
  // kept as posted, with no time added.
  EXPECT_EQ(article, (models::Article{.ID = 9,
                                      .URL = "zagolovok",
                                      .Title = "Заголовок",
                                      .PublishTime = "2024-01-31",
                                      .Text = "<p>x</p>",
                                      .PreviewText = {},
                                      .IsActive = true,
                                      .Image = models::NullString::Of("/img/a.png"),
                                      .MetaKeywords = models::NullString::Of("   "),
                                      .MetaDescription = {},
                                      .Markdown = {}}));
}

TEST(Mapper, FormsAsTemplateValuesKeyChosenTagsByDecimalId) {
  models::ArticleForm form;
  form.ID = 2;
  form.Title = "T";
  // "x" is no number, yet it must reach the template: the posted values are handed on as a list
  // without being parsed.
  form.Tags = {"4", "x"};
  // A view map has text keys, so the ids are written in decimal; the negative one checks that the
  // sign is kept.
  form.ActiveTags = {{4, true}, {-12, true}};
  const auto article = mapper::ConvertArticleFormToView(form);
  const auto& a = *article.AsMap();
  EXPECT_EQ(*a.at("ID").AsInt(), 2);
  EXPECT_EQ(Text(a, "Title"), "T");
  // The form never sets IsActive, so this is its default, and the value must still be present as a
  // boolean.
  EXPECT_FALSE(*a.at("IsActive").AsBool());
  const auto& active = *a.at("ActiveTags").AsMap();
  EXPECT_EQ(active.size(), 2u);
  EXPECT_TRUE(*active.at("4").AsBool());
  EXPECT_TRUE(*active.at("-12").AsBool());
  EXPECT_EQ(a.at("Tags").AsList()->size(), 2u);

  const auto tag = mapper::ConvertTagFormToView({.ID = 3, .Tag = "Go", .URL = "go"});
  const auto& t = *tag.AsMap();
  // Unlike a tag DTO, the tag form gets no URLPath, which leaves its three own fields.
  EXPECT_EQ(t.size(), 3u);
  EXPECT_EQ(*t.at("ID").AsInt(), 3);
  EXPECT_EQ(Text(t, "Tag"), "Go");
  EXPECT_EQ(Text(t, "URL"), "go");
}

}  // namespace
