// Which addresses can be served, and the addresses suggested from titles.
#include "internal/address/address.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using address::Problem;

TEST(AddressCheck, LettersOfAnyScriptDigitsAndFourSigns) {
  // Signs that carry meaning in a URL stand beside the four that are allowed. The empty text never
  // enters Check's loop, and "\xff" is a byte that cannot occur in UTF-8.
  const struct {
    const char* text;
    Problem want;
  } cases[] = {
      {"go-channels", Problem::None},
      {"моя-заметка", Problem::None},
      {"Сети_и_протоколы", Problem::None},
      {"v1.2~rc", Problem::None},
      {"...", Problem::None},
      {"中文", Problem::None},
      {"", Problem::None},  // the required rule speaks for an empty one
      {" leading", Problem::Characters},
      {"моя заметка", Problem::Characters},
      {"a/b", Problem::Characters},
      {"asan?x=1", Problem::Characters},
      {"a#b", Problem::Characters},
      {"50%", Problem::Characters},
      {"tab\there", Problem::Characters},
      {"new\nline", Problem::Characters},
      {"no\xc2\xa0"
       "break",
       Problem::Characters},  // a no-break space
      {"a+b", Problem::Characters},
      {"\xff", Problem::Characters},
      {".", Problem::Dots},
      {"..", Problem::Dots},
  };
  for (const auto& c : cases) EXPECT_EQ(address::Check(c.text), c.want) << c.text;
}

TEST(AddressSuggest, TransliteratesAndJoinsWithDashes) {
  // The rows cover signs at both ends, several signs in a row ("C++20 — " gives "c-20-"), letters
  // that Latin-ASCII has to reduce ("ü", "ø"), and titles of which nothing is left.
  const std::pair<std::string, std::string> cases[] = {
      {"Асинхронный ввод-вывод в Linux", "asinkhronnyy-vvod-vyvod-v-linux"},
      {"  Go: каналы и select!  ", "go-kanaly-i-select"},
      {"Ёлка, щи и объём", "yelka-shchi-i-ob-yem"},  // the hard sign is a sign, so a dash
      {"C++20 — что нового?", "c-20-chto-novogo"},
      {"Müller & Søn", "muller-son"},
      {"!!!", ""},
      {"", ""},
  };
  for (const auto& [title, want] : cases) EXPECT_EQ(address::Suggest(title), want) << title;
}

TEST(AddressSuggest, KeepsAtMostAHundredCharactersAndNoDashAtTheEnd) {
  std::string title;
  // The title has 120 characters. Twenty-five rounds of "abc-" fill exactly 100, the last one a
  // dash, which Suggest then drops to leave 99.
  for (int i = 0; i < 30; ++i) title += "abc ";  // "abc-" repeated: position 100 is a dash
  const std::string suggested = address::Suggest(title);
  EXPECT_EQ(suggested.size(), 99u);
  // Positions 95 to 98 are the last four, so the cut falls after a whole "abc".
  EXPECT_EQ(suggested.substr(95), "-abc");
  // What Suggest makes must also pass the rule for typed addresses.
  EXPECT_EQ(address::Check(suggested), Problem::None);
}

}  // namespace
