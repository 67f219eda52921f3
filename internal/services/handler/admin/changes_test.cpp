// The log line every admin change leaves.
#include "internal/services/handler/admin/changes.hpp"

#include <gtest/gtest.h>

namespace handler::admin {
namespace {

// Runs ChangeLogLine over a table of changes and compares each line exactly: a non-zero id names
// the record and keeps its address out of the line, while id 0 brings the address in.
TEST(ChangeLogLine, NamesTheRecordAndItsIdOrAddress) {
  using R = Change::Record;
  using A = Change::Action;
  // In the fifth case "\r" and "\n" each become one blank, hence two between a and b.
  const struct {
    Change change;
    const char* line;
  } cases[] = {
      {{R::Article, A::Added, 12, "go-channels"}, "admin: article 12 added"},
      {{R::Article, A::Updated, 7, "x"}, "admin: article 7 updated"},
      {{R::Article, A::Deleted, 7}, "admin: article 7 deleted"},
      {{R::Tag, A::Added, 0, "go"}, "admin: tag added, address go"},
      {{R::Tag, A::Added, 0, "a\r\nb"}, "admin: tag added, address a  b"},
      {{R::Tag, A::Updated, 3, "go"}, "admin: tag 3 updated"},
      {{R::Tag, A::Deleted, 3}, "admin: tag 3 deleted"},
  };
  for (const auto& c : cases) EXPECT_EQ(ChangeLogLine(c.change), c.line);
}

}  // namespace
}  // namespace handler::admin
