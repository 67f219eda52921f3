// Reading stored publication times and writing Russian dates.
#include "internal/helpers/datetime.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// One stored text and what each of the three printing functions must make of it.
struct GoodCase {
  const char* text;
  const char* longDate;
  const char* formDate;
  const char* rfc3339;
};

TEST(ParseDateTime, ReadsStoredTimesAndPrintsBothForms) {
  // The first two rows differ only in the hour's leading zero and must print alike. 2020 and 2000
  // are leap years by different rules, and year 0987 must keep its zero.
  const GoodCase cases[] = {
      {"2021-03-05 09:04:05", "5 марта 2021", "2021-03-05", "2021-03-05T09:04:05Z"},
      {"2021-03-05 9:04:05", "5 марта 2021", "2021-03-05", "2021-03-05T09:04:05Z"},
      {"2019-12-31 23:59:59", "31 декабря 2019", "2019-12-31", "2019-12-31T23:59:59Z"},
      {"2020-02-29 10:00:00", "29 февраля 2020", "2020-02-29", "2020-02-29T10:00:00Z"},
      {"2000-02-29 00:00:00", "29 февраля 2000", "2000-02-29", "2000-02-29T00:00:00Z"},
      {"2024-01-01 00:00:00", "1 января 2024", "2024-01-01", "2024-01-01T00:00:00Z"},
      {"2023-11-30 12:30:00", "30 ноября 2023", "2023-11-30", "2023-11-30T12:30:00Z"},
      {"0987-09-07 01:02:03", "7 сентября 0987", "0987-09-07", "0987-09-07T01:02:03Z"},
  };
  // Dates are printed as stored, whatever the server's zone.
  setenv("TZ", "Pacific/Kiritimati", 1);
  // Makes the C library take up the new TZ. That zone is 14 hours ahead of UTC, so a conversion to
  // local time would turn the last second of 2019 into 2020. The setting stays for later tests in
  // the same process.
  tzset();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = helpers::ParseDateTime(c.text);
    // An ASSERT, because the lines below dereference the result.
    ASSERT_TRUE(parsed.has_value()) << parsed.error().Message();
    EXPECT_EQ(helpers::FormatDateStr(*parsed), c.longDate);
    EXPECT_EQ(helpers::FormatDateForm(*parsed), c.formDate);
    EXPECT_EQ(helpers::FormatDateTimeRFC3339(*parsed), c.rfc3339);
  }
  auto t = helpers::ParseDateTime("2021-03-05 9:04:05");
  EXPECT_EQ(*t, (helpers::DateTime{2021, 3, 5, 9, 4, 5}));
}

struct BadCase {
  const char* text;
  const char* reason;
};

TEST(ParseDateTime, RejectsOtherFormsAndImpossibleTimes) {
  // Each row breaks one rule. In "+1:00:00" the digit after the sign makes the parser try a
  // two-digit hour, which fails on "+". Second 60 is refused, so leap seconds cannot be read.
  const BadCase cases[] = {
      {"2021-02-29 10:00:00", "day out of range"},
      {"1900-02-29 10:00:00", "day out of range"},
      {"2021-04-31 10:00:00", "day out of range"},
      {"2021-04-00 10:00:00", "day out of range"},
      {"2021-13-01 10:00:00", "month out of range"},
      {"2021-00-01 10:00:00", "month out of range"},
      {"2021-03-05 24:00:00", "hour out of range"},
      {"2021-03-05 10:60:00", "minute out of range"},
      {"2021-03-05 10:00:60", "second out of range"},
      {"2021-03-05 10:00:00.5", "extra text after the seconds"},
      {"2021-03-05 10:00:00 ", "extra text after the seconds"},
      {"2021-3-5 10:00:00", "not in the form YYYY-MM-DD HH:MM:SS"},
      {"05.03.2021", "not in the form YYYY-MM-DD HH:MM:SS"},
      {"2021-03-05", "not in the form YYYY-MM-DD HH:MM:SS"},
      {"", "not in the form YYYY-MM-DD HH:MM:SS"},
      {"2021-03-05T10:00:00", "not in the form YYYY-MM-DD HH:MM:SS"},
      {"2021-03-05 100:00:00", "not in the form YYYY-MM-DD HH:MM:SS"},
      {"2021-03-05 10:0:00", "not in the form YYYY-MM-DD HH:MM:SS"},
      {"2021-03-05 +1:00:00", "not in the form YYYY-MM-DD HH:MM:SS"},
  };
  for (const auto& c : cases) {
    auto parsed = helpers::ParseDateTime(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    // Compares the whole message, so the quoted input is part of what callers can rely on.
    EXPECT_EQ(parsed.error().Message(),
              std::string("parsing time \"") + c.text + "\": " + c.reason);
    EXPECT_FALSE(parsed.error().IsHttp());
  }
}

// Times that no stored text gives still print, digits padded as far as they go.
TEST(FormatDate, PrintsTimesOutsideTheStoredRange) {
  // Year 10000, month 13 and day 0 each push the long date off its fast path. Of the three, month
  // 13 still fits the two digits of the RFC 3339 fast path; year 10000 and hour 100 do not.
  const struct {
    helpers::DateTime time;
    const char* longDate;
    const char* rfc3339;
  } cases[] = {
      {{10000, 1, 2, 3, 4, 5}, "2 января 10000", "10000-01-02T03:04:05Z"},
      {{2021, 13, 5, 0, 0, 0}, "5  2021", "2021-13-05T00:00:00Z"},
      {{2021, 3, 0, 100, 0, 0}, "0 марта 2021", "2021-03-00T100:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rfc3339);
    EXPECT_EQ(helpers::FormatDateStr(c.time), c.longDate);
    EXPECT_EQ(helpers::FormatDateTimeRFC3339(c.time), c.rfc3339);
  }
}

TEST(GetMonthStr, NamesTwelveMonthsAndNothingElse) {
  const char* names[] = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                         "июля",   "августа", "сентября", "октября", "ноября", "декабря"};
  for (int m = 1; m <= 12; ++m) {
    // Splits the number into two digits, 3 into "03" and 12 into "12"; the final 0 ends the C
    // string.
    char digits[3] = {static_cast<char>('0' + m / 10), static_cast<char>('0' + m % 10), 0};
    EXPECT_EQ(helpers::getMonthStr(digits), names[m - 1]) << digits;
  }
  // "3" and "003" fail on length, "1a", "-1" and " 3" on a character that is no digit, "00" and
  // "13" on the range.
  for (const char* other : {"", "00", "13", "3", "003", "1a", "-1", " 3"}) {
    EXPECT_EQ(helpers::getMonthStr(other), "") << other;
  }
}

}  // namespace
