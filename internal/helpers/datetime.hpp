// Publication times: reading the stored text and printing Russian dates.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/error/error.hpp"

namespace helpers {

// A calendar date and time of day in UTC, as stored; always a valid date.
struct DateTime {
  int Year = 1970;
  int Month = 1;  // 1..12
  int Day = 1;    // 1..days in the month
  int Hour = 0;
  int Minute = 0;
  int Second = 0;

  bool operator==(const DateTime&) const = default;
};

// Reads "YYYY-MM-DD H:MM:SS" or "YYYY-MM-DD HH:MM:SS" (24-hour clock, nothing
// after the seconds). Fails for any other form and for impossible dates and
// times; the message names the text, e.g.
// `parsing time "2021-02-29 10:00:00": day out of range`.
error::Result<DateTime> ParseDateTime(std::string_view text);

// The long Russian date: "5 марта 2021".
std::string FormatDateStr(const DateTime& time);

// The genitive month name for "01".."12" ("марта" for "03"); empty otherwise.
std::string getMonthStr(std::string_view twoDigits);

// "2021-03-05".
std::string FormatDateForm(const DateTime& time);

// The stored time as an RFC 3339 date-time in UTC: "2021-03-05T09:04:05Z".
std::string FormatDateTimeRFC3339(const DateTime& time);

// The stored time in seconds since the epoch.
std::int64_t UnixTime(const DateTime& time);

}  // namespace helpers
