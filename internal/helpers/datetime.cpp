// Strict parsing of the database's DATETIME text and the two printed forms.
#include "internal/helpers/datetime.hpp"

#include <ctime>

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace helpers {
namespace {

// 2000 is a leap year by the 400 rule, while 1900 is not.
bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1..12, because it indexes the table; ParseDateTime checks the month before it
// calls this.
int DaysInMonth(int year, int month) {
  static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Reads exactly `count` ASCII digits at `pos` and advances past them.
bool ReadDigits(std::string_view text, std::size_t& pos, std::size_t count, int& value) {
  // pos moves only past characters already found, so it never exceeds the size and the unsigned
  // subtraction cannot wrap.
  if (text.size() - pos < count) return false;
  value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char c = text[pos + i];
    // Signs and spaces fail here too, so "+1" is not read as a number.
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  return true;
}

bool ReadChar(std::string_view text, std::size_t& pos, char expected) {
  if (pos >= text.size() || text[pos] != expected) return false;
  ++pos;
  return true;
}

bool IsDigit(std::string_view text, std::size_t pos) {
  return pos < text.size() && text[pos] >= '0' && text[pos] <= '9';
}

constexpr std::array<std::string_view, 12> kMonthNames{"января",   "февраля", "марта",  "апреля",
                                                       "мая",      "июня",    "июля",   "августа",
                                                       "сентября", "октября", "ноября", "декабря"};

// Writes `value` as `width` digits (zero-padded) at `at`; the end.
char* PutDigits(char* at, int value, int width) {
  // Fills from the right and drops digits that do not fit: 123 in width 2 would give "23". Callers
  // therefore check the ranges first.
  for (int i = width - 1; i >= 0; --i, value /= 10) at[i] = static_cast<char>('0' + value % 10);
  return at + width;
}

bool Within(int value, int low, int high) { return value >= low && value <= high; }

}  // namespace

error::Result<DateTime> ParseDateTime(std::string_view text) {
  auto fail = [text](std::string_view reason) {
    return error::Fail(fmt::format("parsing time \"{}\": {}", text, reason));
  };

  DateTime t;
  std::size_t pos = 0;
  // Stops at the first part that does not match. The hour takes two digits if the character after
  // its first is a digit, otherwise one: "9:04:05" reads 9, while "100:00:00" reads 10 and then
  // fails for want of a ":".
  bool shape = ReadDigits(text, pos, 4, t.Year) && ReadChar(text, pos, '-') &&
               ReadDigits(text, pos, 2, t.Month) && ReadChar(text, pos, '-') &&
               ReadDigits(text, pos, 2, t.Day) && ReadChar(text, pos, ' ') &&
               ReadDigits(text, pos, IsDigit(text, pos + 1) ? 2 : 1, t.Hour) &&
               ReadChar(text, pos, ':') && ReadDigits(text, pos, 2, t.Minute) &&
               ReadChar(text, pos, ':') && ReadDigits(text, pos, 2, t.Second);
  if (!shape) return fail("not in the form YYYY-MM-DD HH:MM:SS");
  if (pos != text.size()) return fail("extra text after the seconds");
  if (t.Month < 1 || t.Month > 12) return fail("month out of range");
  // Must follow the month check, since DaysInMonth indexes by month.
  if (t.Day < 1 || t.Day > DaysInMonth(t.Year, t.Month)) return fail("day out of range");
  // Upper bounds are enough from here on, as ReadDigits cannot give a negative value.
  if (t.Hour > 23) return fail("hour out of range");
  if (t.Minute > 59) return fail("minute out of range");
  if (t.Second > 59) return fail("second out of range");
  return t;
}

std::string getMonthStr(std::string_view twoDigits) {
  if (twoDigits.size() != 2 || !IsDigit(twoDigits, 0) || !IsDigit(twoDigits, 1)) return {};
  int month = (twoDigits[0] - '0') * 10 + (twoDigits[1] - '0');
  if (month < 1 || month > 12) return {};
  return std::string(kMonthNames[month - 1]);
}

std::string FormatDateStr(const DateTime& time) {
  // Every stored time, without the formatting machinery: pages list many dates.
  if (Within(time.Year, 0, 9999) && Within(time.Month, 1, 12) && Within(time.Day, 1, 99)) {
    // The longest result takes 24 bytes: two for the day, 16 for "сентября" in UTF-8, four for the
    // year and two spaces.
    char text[32];
    char* at = PutDigits(text, time.Day, time.Day < 10 ? 1 : 2);
    *at++ = ' ';
    const std::string_view month = kMonthNames[time.Month - 1];
    at = std::copy(month.begin(), month.end(), at);
    *at++ = ' ';
    at = PutDigits(at, time.Year, 4);
    return std::string(text, at);
  }
  // A month outside 1..12 has an empty name, so both spaces stay: month 13 gives "5  2021".
  return fmt::format("{} {} {:04}", time.Day, getMonthStr(fmt::format("{:02}", time.Month)),
                     time.Year);
}

std::string FormatDateForm(const DateTime& time) {
  return fmt::format("{:04}-{:02}-{:02}", time.Year, time.Month, time.Day);
}

std::string FormatDateTimeRFC3339(const DateTime& time) {
  // The limits are what the digit widths can hold, not the calendar: month 13 is still printed
  // here, while hour 100 goes to the general formatting below.
  if (Within(time.Year, 0, 9999) && Within(time.Month, 0, 99) && Within(time.Day, 0, 99) &&
      Within(time.Hour, 0, 99) && Within(time.Minute, 0, 99) && Within(time.Second, 0, 99)) {
    // Exactly the length of "2021-03-05T09:04:05Z". There is no room for a terminating zero and
    // none is needed, because the string is built from the two pointers.
    char text[20];
    char* at = PutDigits(text, time.Year, 4);
    *at++ = '-';
    at = PutDigits(at, time.Month, 2);
    *at++ = '-';
    at = PutDigits(at, time.Day, 2);
    *at++ = 'T';
    at = PutDigits(at, time.Hour, 2);
    *at++ = ':';
    at = PutDigits(at, time.Minute, 2);
    *at++ = ':';
    at = PutDigits(at, time.Second, 2);
    *at++ = 'Z';
    return std::string(text, at);
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", time.Year, time.Month, time.Day,
                     time.Hour, time.Minute, time.Second);
}

std::int64_t UnixTime(const DateTime& time) {
  std::tm utc{};
  // tm counts years from 1900 and months from 0, so March 2021 becomes 121 and 2.
  utc.tm_year = time.Year - 1900;
  utc.tm_mon = time.Month - 1;
  utc.tm_mday = time.Day;
  utc.tm_hour = time.Hour;
  utc.tm_min = time.Minute;
  utc.tm_sec = time.Second;
  // timegm reads the fields as UTC; mktime would apply the server's zone and shift the result.
  return static_cast<std::int64_t>(timegm(&utc));
}

}  // namespace helpers
