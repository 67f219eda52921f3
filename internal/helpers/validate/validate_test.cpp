// Article and tag forms from body to messages: binding through their field tables,
// validation and the Russian validation-error map.
#include "internal/helpers/validate/validate.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "internal/helpers/trans/trans.hpp"
#include "internal/models/article_form.hpp"
#include "internal/models/tag_form.hpp"
#include "lib/form/bind.hpp"

namespace helpers {
namespace {

// Works on whole strings, because a Cyrillic letter takes two bytes: Repeat("ж", 255) is 255
// characters but 510 bytes.
std::string Repeat(std::string_view piece, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += piece;
  return s;
}

TEST(FormsTest, EveryFormNameFillsItsField) {
  models::ArticleForm article;
  // ID and ActiveTags get values that differ from those in the body, so binding that overwrote
  // them would show.
  article.ID = 4;
  article.ActiveTags = {{2, true}};
  // The body covers the decoding as well: %2F becomes "/", "on" becomes true, and the repeated tag
  // key collects its values in order.
  ASSERT_TRUE(form::Bind("application/x-www-form-urlencoded",
                         "title=T&image=%2Fi.png&url=u&text=x&preview_text=p&meta_keywords=k"
                         "&meta_description=d&is_active=on&publish_time=2021-03-05&tag=3&tag=5"
                         "&id=7&ActiveTags=1",
                         article));
  // The body's id=7 must not reach the form; the same goes for ActiveTags=1 below.
  EXPECT_EQ(article.ID, 4);
  EXPECT_EQ(article.Title, "T");
  EXPECT_EQ(article.Image, "/i.png");
  EXPECT_EQ(article.URL, "u");
  EXPECT_EQ(article.Text, "x");
  EXPECT_EQ(article.PreviewText, "p");
  EXPECT_EQ(article.MetaKeywords, "k");
  EXPECT_EQ(article.MetaDescription, "d");
  EXPECT_TRUE(article.IsActive);
  EXPECT_EQ(article.PublishTime, "2021-03-05");
  EXPECT_EQ(article.Tags, (std::vector<std::string>{"3", "5"}));
  EXPECT_EQ(article.ActiveTags, (std::map<std::int64_t, bool>{{2, true}}));

  models::TagForm tag;
  tag.ID = 4;
  // JSON follows the same rule: the "ID":9 member is ignored and the preset 4 stays.
  ASSERT_TRUE(form::Bind("application/json", R"({"tag":"Go","URL":"go","ID":9})", tag));
  EXPECT_EQ(tag.ID, 4);
  EXPECT_EQ(tag.Tag, "Go");
  EXPECT_EQ(tag.URL, "go");
}

// A form that passes every rule, so a case's messages come from its own change alone. The preview
// and meta fields stay empty, which shows that they are optional.
models::ArticleForm ValidArticle() {
  models::ArticleForm f;
  f.Title = "Заметка";
  f.Image = "/img/a.png";
  f.URL = "zametka";
  f.Text = "<p>Текст</p>";
  f.PublishTime = "2021-03-05";
  return f;
}

models::TagForm Tag(std::string tag, std::string url) {
  models::TagForm f;
  f.Tag = std::move(tag);
  f.URL = std::move(url);
  return f;
}

// Each case changes a valid article and compares the whole map, so an unexpected extra message
// fails as well as a missing one. The 300-character image that is no URI breaks two rules yet
// expects one message: a field reports only its first failing rule, here uri before max.
TEST(FormsTest, ArticleMessages) {
  using Change = std::function<void(models::ArticleForm&)>;
  // The prefix has 20 characters, so the total is 300: a proper URI that only the limit of 255 can
  // reject.
  const std::string uri300 = "https://example.com/" + std::string(280, 'a');
  const struct {
    std::string_view what;
    Change change;
    models::ValidateErrors want;
  } cases[] = {
      {"valid", [](auto&) {}, {}},
      {"empty title",
       [](auto& f) { f.Title = ""; },
       {{"ArticleForm.Title", "Название обязательное поле"}}},
      {"title of three spaces", [](auto& f) { f.Title = "   "; }, {}},
      {"title of 255 Cyrillic letters", [](auto& f) { f.Title = Repeat("ж", 255); }, {}},
      {"title of 256 Cyrillic letters",
       [](auto& f) { f.Title = Repeat("ж", 256); },
       {{"ArticleForm.Title", "Название должен содержать максимум 255 символов"}}},
      {"relative image",
       [](auto& f) { f.Image = "images/a.png"; },
       {{"ArticleForm.Image", "Картинка должен быть URI"}}},
      {"empty image",
       [](auto& f) { f.Image = ""; },
       {{"ArticleForm.Image", "Картинка должен быть URI"}}},
      {"bare fragment image",
       [](auto& f) { f.Image = "#top"; },
       {{"ArticleForm.Image", "Картинка должен быть URI"}}},
      {"image with fragment", [](auto& f) { f.Image = "/img/a.png#top"; }, {}},
      {"inline image", [](auto& f) { f.Image = "data:image/gif;base64,R0lGODlhAQABAAAAACw="; }, {}},
      {"absolute image", [](auto& f) { f.Image = "https://cdn.example.com/img/a.png"; }, {}},
      {"image of 300 characters, not a URI",
       [](auto& f) { f.Image = std::string(300, 'a'); },
       {{"ArticleForm.Image", "Картинка должен быть URI"}}},
      {"image of 300 characters, a URI",
       [&](auto& f) { f.Image = uri300; },
       {{"ArticleForm.Image", "Картинка должен содержать максимум 255 символов"}}},
      {"empty publish date",
       [](auto& f) { f.PublishTime = ""; },
       {{"ArticleForm.PublishTime", "Дата публикации обязательное поле"}}},
      {"preview of 300 characters",
       [](auto& f) { f.PreviewText = std::string(300, 'p'); },
       {{"ArticleForm.PreviewText", "PreviewText должен содержать максимум 255 символов"}}},
      {"no title and no text",
       [](auto& f) {
         f.Title = "";
         f.Text = "";
       },
       {{"ArticleForm.Title", "Название обязательное поле"},
        {"ArticleForm.Text", "Текст обязательное поле"}}},
      {"every field failing",
       [](auto& f) {
         // Starting from an empty form makes the required fields and the image fail; the meta
         // fields accept empty text, so they have to be made too long instead.
         f = models::ArticleForm{};
         f.MetaKeywords = std::string(256, 'k');
         // The byte 0xFF is never valid UTF-8. Each one counts as a character, so 256 of them
         // exceed the limit by one.
         f.MetaDescription = Repeat("\xFF", 256);
       },
       {{"ArticleForm.Title", "Название обязательное поле"},
        {"ArticleForm.Image", "Картинка должен быть URI"},
        {"ArticleForm.URL", "URL обязательное поле"},
        {"ArticleForm.Text", "Текст обязательное поле"},
        {"ArticleForm.MetaKeywords", "MetaKeywords должен содержать максимум 255 символов"},
        {"ArticleForm.MetaDescription", "MetaDescription должен содержать максимум 255 символов"},
        {"ArticleForm.PublishTime", "Дата публикации обязательное поле"}}},
  };
  for (const auto& c : cases) {
    // A new validator for each case, since GetDefaultTranslator registers its messages and name
    // function on the one it is given.
    validate::Validator v;
    auto translator = GetDefaultTranslator(v);
    ASSERT_TRUE(translator) << translator.error().Message();
    models::ArticleForm article = ValidArticle();
    c.change(article);
    validate::FieldErrors failures = v.Struct(article);
    // The map keeps one message per key and would hide a second failure of the same field, so the
    // number of failures is checked separately.
    EXPECT_EQ(failures.size(), c.want.size()) << c.what;
    EXPECT_EQ(FormatValidateErrors(failures, *translator), c.want) << c.what;
  }
}

// Text is broken before Title, yet Title must come first: the order is that of the form's declared
// fields, not of the changes.
TEST(FormsTest, FailuresComeInDeclaredOrderWithTheirRule) {
  validate::Validator v;
  // The translator itself is dropped; the call is made for its effect on `v`, which afterwards
  // fills displayName with the Russian names.
  ASSERT_TRUE(GetDefaultTranslator(v));
  models::ArticleForm article = ValidArticle();
  article.Text = "";
  article.Title = Repeat("я", 300);
  validate::FieldErrors failures = v.Struct(article);
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].fieldName, "Title");
  EXPECT_EQ(failures[0].displayName, "Название");
  EXPECT_EQ(failures[0].rule, "max");
  // The limit travels as text, and the translator turns it into a number when it picks the plural
  // form.
  EXPECT_EQ(failures[0].param, "255");
  EXPECT_EQ(failures[1].fieldName, "Text");
  EXPECT_EQ(failures[1].rule, "required");
}

// 256 is one character past the limit for both fields. URL has no Russian display name, so its
// messages begin with the field name itself.
TEST(FormsTest, TagMessages) {
  const struct {
    models::TagForm form;
    models::ValidateErrors want;
  } cases[] = {
      {Tag("Go", "go"), {}},
      {Tag("", "go"), {{"TagForm.Tag", "Тег обязательное поле"}}},
      {Tag("Go", ""), {{"TagForm.URL", "URL обязательное поле"}}},
      {Tag(Repeat("ё", 256), std::string(256, 'u')),
       {{"TagForm.Tag", "Тег должен содержать максимум 255 символов"},
        {"TagForm.URL", "URL должен содержать максимум 255 символов"}}},
  };
  for (const auto& c : cases) {
    validate::Validator v;
    auto translator = GetDefaultTranslator(v);
    ASSERT_TRUE(translator);
    EXPECT_EQ(FormatValidateErrors(v.Struct(c.form), *translator), c.want) << c.form.Tag;
  }
}

// The failures are written by hand because the names in the display table already begin with a
// capital. "заголовок" needs a two-byte letter raised, and "url" becomes "Url", not "URL", since
// only the first character changes.
TEST(FormsTest, MessagesStartWithACapital) {
  validate::Validator v;
  auto translator = GetDefaultTranslator(v);
  ASSERT_TRUE(translator);
  // A display name in lower case, as a field of another record might have.
  const validate::FieldError failures[] = {
      {.recordName = "R",
       .fieldName = "a",
       .displayName = "заголовок",
       .rule = "required",
       .param = ""},
      {.recordName = "R", .fieldName = "b", .displayName = "url", .rule = "uri", .param = ""},
  };
  EXPECT_EQ(FormatValidateErrors({std::begin(failures), std::end(failures)}, *translator),
            (models::ValidateErrors{{"R.a", "Заголовок обязательное поле"},
                                    {"R.b", "Url должен быть URI"}}));
}

}  // namespace
}  // namespace helpers
