// What an accepted article form stores: its publication time and its text.
#include "internal/services/handler/admin/article_record.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using handler::admin::PublishTime;

TEST(PublishTime, AnEditKeepsItsTimeOfDayAndANewArticleOfTodayGetsTheTimeNow) {
  std::tm now{};
  // tm_year counts from 1900 and tm_mon from 0, so month 2 is March and `now` stands for
  // 2024-03-05 14:07:09.
  now.tm_year = 2024 - 1900;
  now.tm_mon = 2;
  now.tm_mday = 5;
  now.tm_hour = 14;
  now.tm_min = 7;
  now.tm_sec = 9;
  const std::optional<std::string> stored = "2021-03-05 09:04:05";
  // Two rows post the date of `now`: with a stored time the edit keeps 09:04:05, without one the
  // article gets 14:07:09. So the stored time must be considered before today's date.
  const struct {
    const char* name;
    std::string posted;
    std::optional<std::string> stored;
    std::string want;
  } cases[] = {
      {"edit, same day", "2021-03-05", stored, "2021-03-05 09:04:05"},
      {"edit, another day", "2030-01-02", stored, "2030-01-02 09:04:05"},
      {"edit of today", "2024-03-05", stored, "2024-03-05 09:04:05"},
      {"new, today", "2024-03-05", std::nullopt, "2024-03-05 14:07:09"},
      {"new, another day", "2024-03-04", std::nullopt, "2024-03-04 00:00:00"},
      {"a full date-time is kept", "2024-03-04 01:02:03", stored, "2024-03-04 01:02:03"},
  };
  for (const auto& c : cases) EXPECT_EQ(PublishTime(c.posted, c.stored, now), c.want) << c.name;
}

}  // namespace
