// Scanning result rows into records, NULLs and conversion failures.
#include "lib/sql/rows.hpp"

#include <gtest/gtest.h>

namespace {

// Has the String and Valid members that the NullableText form of Convert writes, so the tests can
// scan into it.
struct Nullable {
  std::string String;
  bool Valid = false;
};

// Takes one value for each name, as Append requires. Callers keep the result in a local, because
// the Row from rows[0] only points into it.
sql::Rows OneRow(std::vector<std::string> names, std::vector<sql::Value> values) {
  sql::Rows rows(std::move(names));
  rows.Append(std::move(values));
  return rows;
}

TEST(RowScan, FillsEveryKindOfDestination) {
  // Sets NULL in image beside empty text in preview, two cases that must stay distinct, and
  // delivers count as text, so an integer destination is filled by parsing too.
  auto rows = OneRow({"id", "title", "image", "preview", "is_active", "count"},
                     {std::int64_t{7}, std::string("Заголовок"), std::monostate{}, std::string(""),
                      std::int64_t{1}, std::string("42")});
  std::int64_t id = 0;
  std::string title;
  // Starts out filled, so the checks below show that NULL clears both the text and the flag
  // instead of leaving them alone.
  Nullable image{"stale", true};
  Nullable preview;
  bool active = false;
  std::int64_t count = 0;
  ASSERT_TRUE(rows[0].Scan(id, title, image, preview, active, count));
  EXPECT_EQ(id, 7);
  EXPECT_EQ(title, "Заголовок");
  EXPECT_FALSE(image.Valid);
  EXPECT_EQ(image.String, "");
  EXPECT_TRUE(preview.Valid);
  EXPECT_EQ(preview.String, "");
  EXPECT_TRUE(active);
  EXPECT_EQ(count, 42);
}

// The value under test sits in the second column behind a valid id, so each message must name
// index 1 and "title", which shows that Scan counted past a column that converted.
TEST(RowScan, ReportsTheColumnAndTheCause) {
  struct Case {
    sql::Value value;
    int kind;  // 0 text, 1 flag, 2 integer
    const char* message;
  };
  const Case cases[] = {
      {std::monostate{}, 0,
       "sql: Scan error on column index 1, name \"title\": converting NULL to string is "
       "unsupported"},
      {std::monostate{}, 1,
       "sql: Scan error on column index 1, name \"title\": converting NULL to bool is unsupported"},
      {std::monostate{}, 2,
       "sql: Scan error on column index 1, name \"title\": converting NULL to int64 is "
       "unsupported"},
      {std::int64_t{2}, 1,
       "sql: Scan error on column index 1, name \"title\": converting \"2\" to bool is "
       "unsupported: a flag is 0 or 1"},
      {std::int64_t{-1}, 1,
       "sql: Scan error on column index 1, name \"title\": converting \"-1\" to bool is "
       "unsupported: a flag is 0 or "
       "1"},
      {std::string("yes"), 1,
       "sql: Scan error on column index 1, name \"title\": converting \"yes\" to bool is "
       "unsupported: a flag is 0 or 1"},
      {std::string("12x"), 2,
       "sql: Scan error on column index 1, name \"title\": converting \"12x\" to int64: invalid "
       "syntax"},
  };
  for (const auto& c : cases) {
    auto rows = OneRow({"id", "title"}, {std::int64_t{1}, c.value});
    std::int64_t id = 0;
    std::string text;
    bool flag = false;
    std::int64_t number = 0;
    // Convert is picked by the destination's static type, so each kind needs a Scan call of its
    // own.
    auto result = c.kind == 0   ? rows[0].Scan(id, text)
                  : c.kind == 1 ? rows[0].Scan(id, flag)
                                : rows[0].Scan(id, number);
    // ASSERT leaves the test at once, as the next line may ask for the error only of a failed
    // result.
    ASSERT_FALSE(result) << c.message;
    EXPECT_EQ(result.error().Message(), c.message);
  }
}

TEST(RowScan, RefusesAWrongNumberOfDestinations) {
  auto rows = OneRow({"a", "b"}, {std::int64_t{1}, std::int64_t{2}});
  std::int64_t a = 0;
  // Scan compares the counts before converting, so one destination for two columns fails although
  // the first value would fit.
  auto result = rows[0].Scan(a);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Message(), "sql: expected 2 destination arguments in Scan, not 1");
}

// The name we"ird must come out as we\"ird inside its quotes; the literal below doubles the
// escaping for C++.
TEST(RowScan, QuotesAColumnNameWithAQuote) {
  auto rows = OneRow({"we\"ird"}, {std::monostate{}});
  std::string text;
  auto result = rows[0].Scan(text);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Message(),
            "sql: Scan error on column index 0, name \"we\\\"ird\": converting NULL to string is "
            "unsupported");
}

}  // namespace
