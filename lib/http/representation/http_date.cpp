// A small date codec: only the three forms HTTP allows, always in GMT.
#include "lib/http/representation/http_date.hpp"

#include <array>
#include <charconv>
#include <cstdio>

namespace http::representation {
namespace {

// Turns seconds since the epoch into HTTP date text and back, with fixed English name tables and
// its own calendar arithmetic. A parse tries three layouts in turn, each moving a new Reader
// through the text and filling Fields. Ranges are checked only once a layout fits; then the date
// becomes a day count plus seconds, which NotModifiedSince compares.
constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  // Counting years from March puts the leap day last, so it shifts no other month. For 1994-11-06:
  // era 4, yoe 394, doy 250, doe 144155, and 4 * 146097 + 144155 - 719468 = 9075 days.
  y -= m <= 2;
  // Division truncates toward zero, so a negative year is lowered first to get the floor: January
  // of year 0 is -1 here and gives era -1, yoe 399.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

bool IsLeap(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, as it indexes the table.
unsigned DaysInMonth(long long y, unsigned m) {
  static constexpr unsigned kDaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDaysIn[m - 1];
}

// A cursor over the header text; every reader fails on the first mismatch.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool Literal(std::string_view expected) {
    // substr stops at the end of the text, so short input just compares unequal. A mismatch
    // consumes nothing, which lets OneOf try its next name at the same place.
    if (text_.substr(0, expected.size()) != expected) return false;
    text_.remove_prefix(expected.size());
    return true;
  }
  // Exactly `digits` digits (a leading blank allowed when `blank_pad`).
  bool Number(int digits, int& out, bool blank_pad = false) {
    if (text_.size() < static_cast<std::size_t>(digits)) return false;
    std::string_view field = text_.substr(0, digits);
    if (blank_pad && field.front() == ' ') field.remove_prefix(1);
    // Checked first because from_chars would accept a minus sign, or stop early at a stray
    // character.
    for (char c : field) {
      if (c < '0' || c > '9') return false;
    }
    std::from_chars(field.data(), field.data() + field.size(), out);
    text_.remove_prefix(digits);
    return true;
  }
  template <std::size_t N>
  bool OneOf(const std::array<std::string_view, N>& names, int& index) {
    for (std::size_t i = 0; i < N; ++i) {
      if (Literal(names[i])) {
        index = static_cast<int>(i);
        return true;
      }
    }
    return false;
  }
  bool Done() const { return text_.empty(); }

 private:
  std::string_view text_;
};

struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

bool Time(Reader& r, Fields& f) {
  return r.Number(2, f.hour) && r.Literal(":") && r.Number(2, f.minute) && r.Literal(":") &&
         r.Number(2, f.second);
}

// Sun, 06 Nov 1994 08:49:37 GMT
bool ImfFixdate(std::string_view text, Fields& f) {
  Reader r(text);
  int day_name = 0;
  return r.OneOf(kDays, day_name) && r.Literal(", ") && r.Number(2, f.day) && r.Literal(" ") &&
         r.OneOf(kMonths, f.month) && r.Literal(" ") && r.Number(4, f.year) && r.Literal(" ") &&
         Time(r, f) && r.Literal(" GMT") && r.Done();
}

// Sunday, 06-Nov-94 08:49:37 GMT; a two-digit year is taken as 19xx or 20xx,
// whichever is not more than 50 years in the future (close enough for file times).
bool Rfc850(std::string_view text, Fields& f) {
  Reader r(text);
  int day_name = 0;
  if (!(r.OneOf(kLongDays, day_name) && r.Literal(", ") && r.Number(2, f.day) && r.Literal("-") &&
        r.OneOf(kMonths, f.month) && r.Literal("-") && r.Number(2, f.year) && r.Literal(" ") &&
        Time(r, f) && r.Literal(" GMT") && r.Done())) {
    return false;
  }
  // 94 becomes 1994, 69 becomes 2069 and 70 becomes 1970. The leap-day check in ParseHttpDate
  // needs this full year.
  f.year += f.year < 70 ? 2000 : 1900;
  return true;
}

// Sun Nov  6 08:49:37 1994
bool Asctime(std::string_view text, Fields& f) {
  Reader r(text);
  int day_name = 0;
  return r.OneOf(kDays, day_name) && r.Literal(" ") && r.OneOf(kMonths, f.month) &&
         r.Literal(" ") && r.Number(2, f.day, true) && r.Literal(" ") && Time(r, f) &&
         r.Literal(" ") && r.Number(4, f.year) && r.Done();
}

}  // namespace

std::string FormatHttpDate(std::time_t seconds) {
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buffer[40];
  // data() suits %s here because each name views a whole literal, which ends in a zero byte.
  const int n = std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                              kDays[tm.tm_wday].data(), tm.tm_mday, kMonths[tm.tm_mon].data(),
                              tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::optional<std::time_t> ParseHttpDate(std::string_view text) {
  Fields f;
  // The forms share `f`: a failed try may leave values behind, but the one that succeeds has
  // written all six fields.
  if (!ImfFixdate(text, f) && !Rfc850(text, f) && !Asctime(text, f)) return std::nullopt;
  const unsigned month = static_cast<unsigned>(f.month) + 1;
  // Second 60 admits a leap second; 23:59:60 comes out as midnight of the next day.
  if (f.day < 1 || static_cast<unsigned>(f.day) > DaysInMonth(f.year, month) || f.hour > 23 ||
      f.minute > 59 || f.second > 60) {
    return std::nullopt;
  }
  const long long days = DaysFromCivil(f.year, month, static_cast<unsigned>(f.day));
  return static_cast<std::time_t>(days * 86400 + f.hour * 3600 + f.minute * 60 + f.second);
}

bool NotModifiedSince(std::string_view header, std::time_t modified) {
  if (header.empty()) return false;
  const std::optional<std::time_t> since = ParseHttpDate(header);
  // Equal times count as unmodified.
  return since && *since >= modified;
}

}  // namespace http::representation
