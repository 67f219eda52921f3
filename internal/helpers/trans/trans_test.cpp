// The Russian translator: display names and count phrases from ICU.
#include "internal/helpers/trans/trans.hpp"

#include <gtest/gtest.h>

#include <string>

namespace helpers {
namespace {

// URL and PreviewText have no entry and come back unchanged; "title" does too, because the lookup
// is case-sensitive.
TEST(TransTest, DisplayNames) {
  const struct {
    std::string_view field, want;
  } cases[] = {{"Tag", "Тег"},
               {"Title", "Название"},
               {"Image", "Картинка"},
               {"Text", "Текст"},
               {"PublishTime", "Дата публикации"},
               {"URL", "URL"},
               {"PreviewText", "PreviewText"},
               {"title", "title"}};
  for (const auto& c : cases) EXPECT_EQ(DisplayName(c.field), c.want) << c.field;
}

// The Russian cardinal rule for whole numbers, written out independently of ICU.
std::string_view NounFor(long long i) {
  // 1, 21 and 101 take this form; 11 and 111 do not and fall through to the last return.
  if (i % 10 == 1 && i % 100 != 11) return "символ";
  // 22 takes this form, while 12 to 14 are excepted and end as "символов", like 5 and 25.
  if (i % 10 >= 2 && i % 10 <= 4 && !(i % 100 >= 12 && i % 100 <= 14)) return "символа";
  return "символов";
}

TEST(TransTest, CountPhraseFollowsThePluralRuleAndGroupsDigits) {
  validate::Validator v;
  auto translator = GetDefaultTranslator(v);
  ASSERT_TRUE(translator) << translator.error().Message();
  // Digit groups are parted by a no-break space, whereas the space between number and noun is an
  // ordinary one, so the two must not be swapped in the expected text.
  const std::string nbsp = "\u00A0";
  const struct {
    long long n;
    std::string digits;
  } cases[] = {{1, "1"},
               {2, "2"},
               {5, "5"},
               {11, "11"},
               {21, "21"},
               {22, "22"},
               {25, "25"},
               {111, "111"},
               {1000, "1" + nbsp + "000"},
               {255, "255"},
               {1000000, "1" + nbsp + "000" + nbsp + "000"}};
  for (const auto& c : cases) {
    EXPECT_EQ(translator->CountPhrase("max", static_cast<double>(c.n), 0),
              c.digits + " " + std::string(NounFor(c.n)))
        << c.n;
  }
}

// In Russian a fraction belongs to the Other category, which no whole number reaches, so this
// covers the fourth registered phrase. NounFor can't serve here because it knows whole numbers
// only.
TEST(TransTest, MaxMessageWithFractionDigitsUsesTheOtherFormAndADecimalComma) {
  validate::Validator v;
  auto translator = GetDefaultTranslator(v);
  ASSERT_TRUE(translator);
  // The failure is built by hand to give max a fractional parameter; it arrives as the text "1.5"
  // and is printed as "1,5".
  const validate::FieldError failure{.recordName = "ArticleForm",
                                     .fieldName = "Title",
                                     .displayName = "Название",
                                     .rule = "max",
                                     .param = "1.5"};
  EXPECT_EQ(translator->Translate(failure), "Название должен содержать максимум 1,5 символы");
}

}  // namespace
}  // namespace helpers
