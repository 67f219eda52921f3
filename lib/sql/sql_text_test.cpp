// Reading SQL text: placeholders and the ends of a script's statements.
#include "lib/sql/sql_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Each case pairs a statement with the number of "?" left as code. In "SELECT 'a\\'?', ?" the
// server text holds \', so the quote is escaped, the text runs on past the first "?", and only the
// last one counts. Text or a comment left open swallows everything after it: "SELECT '?" gives 0.
TEST(CountPlaceholders, SkipsQuotedTextNamesAndComments) {
  const std::pair<const char*, std::size_t> cases[] = {
      {"SELECT 1", 0},
      {"SELECT ?, ?", 2},
      {"SELECT '?', ?", 1},
      {"SELECT 'it''s ?', ?", 1},
      {"SELECT 'a\\'?', ?", 1},
      {"SELECT \"?\", `a?`, `b``?`, ?", 1},
      {"SELECT ? -- ?\n, ?", 2},
      {"SELECT ? # ?\n, ?", 2},
      {"SELECT 1--?", 1},  // no blank after "--": a minus sign twice
      {"SELECT ? /* ? */", 1},
      {"SELECT /*! ? */ 1", 1},
      {"SELECT /*M! ? */ 1", 1},
      {"SELECT '?", 0},
      {"SELECT ? /* ?", 1},
      {"INSERT INTO article_tag (article_id, tag_id) VALUES (?, ?),(?, ?)", 4},
  };
  for (const auto& [statement, count] : cases)
    EXPECT_EQ(sql::CountPlaceholders(statement), count) << statement;
}

TEST(SplitStatements, EndsStatementsOnlyAtSemicolonsInCode) {
  using Statements = std::vector<std::pair<std::string, std::size_t>>;  // text, line
  const std::pair<const char*, Statements> cases[] = {
      {"", {}},
      {" \n;; ;\n", {}},
      {"SELECT 1", {{"SELECT 1", 1}}},
      {"SELECT 1;\nSELECT 2;\n", {{"SELECT 1", 1}, {"SELECT 2", 2}}},
      {"-- a; b\n# c;\n/* d;\n */ SELECT 1; -- e;\n", {{"SELECT 1", 4}}},
      {"INSERT INTO t VALUES ('a;b', \"c;\", `d;`);",
       {{"INSERT INTO t VALUES ('a;b', \"c;\", `d;`)", 1}}},
      {"SELECT 'it''s;', 'a\\';b'; SELECT 2", {{"SELECT 'it''s;', 'a\\';b'", 1}, {"SELECT 2", 1}}},
      {"INSERT INTO t VALUES ('a;\nb');\nSELECT 3;",
       {{"INSERT INTO t VALUES ('a;\nb')", 1}, {"SELECT 3", 3}}},
      {"SELECT 1 /* ; */ + 2 -- ;\n + 3;", {{"SELECT 1 /* ; */ + 2 -- ;\n + 3", 1}}},
      {"/*!40101 SET NAMES utf8mb4 */;", {{"/*!40101 SET NAMES utf8mb4 */", 1}}},
      {"SELECT 1--2;SELECT 3", {{"SELECT 1--2", 1}, {"SELECT 3", 1}}},
      {"\n\nCREATE TABLE t (\n  a INT\n);\n\nINSERT INTO t VALUES (1);",
       {{"CREATE TABLE t (\n  a INT\n)", 3}, {"INSERT INTO t VALUES (1)", 7}}},
      {"SELECT 'a;b", {{"SELECT 'a;b", 1}}},  // unclosed: the server reports it
  };
  for (const auto& [script, expected] : cases) {
    Statements got;
    // The views point into the string literal of the case, so they stay valid here; copying them
    // into strings gives pairs that compare with `expected`.
    for (const auto& statement : sql::SplitStatements(script))
      got.emplace_back(std::string(statement.text), statement.line);
    EXPECT_EQ(got, expected) << script;
  }
}

}  // namespace
