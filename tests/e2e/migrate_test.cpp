// The migrate program and the server's schema check, as an operator meets them: a
// database of before the schema version is refused by the server, brought up to
// date by migrate with every row and every page's bytes kept, and a failing
// migration stops migrate with one line and the last good version recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/app_process.hpp"
#include "tests/support/database.hpp"
#include "tests/support/http_client.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::AppProcess;
using testsupport::TestDatabase;

// Matches the stamp at the head of a log line with its trailing space, 20 characters such as
// "2024/01/02 03:04:05 ". The time varies from run to run, so ExpectLogLine strips it before
// comparing.
const std::regex kLogLinePrefix(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");

// Rows in every table: articles with and without their optional fields, a draft,
// Russian text, a tag no article carries and a link to a tag that is gone.
constexpr char kRows[] = R"sql(
INSERT INTO tag (id, tag, url) VALUES (1, 'Go', 'go'), (2, 'Базы данных', 'db'), (3, 'Пусто', 'empty');
INSERT INTO article (id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, is_active) VALUES
  (1, 'full', '2022-05-01 10:20:30', 'Полная статья', '/img/full.png', '<p>Текст «полной» статьи</p>', 'Анонс', 'go, db', 'Описание', 1),
  (2, 'bare', '2022-06-02 00:00:00', 'Статья без анонса', NULL, '<p>Только текст</p>', NULL, NULL, NULL, 1),
  (3, 'draft', '2023-01-01 08:00:00', 'Черновик', NULL, '<p>Не готово</p>', 'Скоро', NULL, NULL, 0);
INSERT INTO article_tag (article_id, tag_id) VALUES (1, 1), (1, 2), (2, 2), (3, 1), (2, 99);
)sql";

// Every path here must answer 200 on both databases, so the draft's own page cannot be added.
constexpr const char* kPages[] = {
    "/", "/tag/go", "/tag/db", "/article/full", "/article/bare", "/feed.xml", "/sitemap.xml"};

// The migrations of the repository, in order, and the line migrate prints for each.
std::vector<std::string> AppliedLines(const fs::path& dir) {
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".sql") files.push_back(entry.path().filename().string());
  }
  // directory_iterator gives no fixed order. Sorting by name equals sorting by number because the
  // names start with four zero-padded digits.
  std::sort(files.begin(), files.end());
  std::vector<std::string> lines;
  // "0002_x.sql" gives "applied 0002_x.sql: version 2": stoi drops the leading zeros, and throws
  // if a name does not start with a number.
  for (const auto& file : files)
    lines.push_back("applied " + file + ": version " +
                    std::to_string(std::stoi(file.substr(0, 4))));
  return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// A settings file that points at `db`, in a directory of its own.
std::string ConfigFor(const TestDatabase& db) {
  auto settings = testsupport::DatabaseSettings(db);
  settings["APP_PORT"] = "";
  return testsupport::WriteConfig(testsupport::MakeTempDir("blog-migrate"), settings);
}

// Holds copies of the output, so it stays usable after the process object is gone.
struct Exit {
  int status;
  std::string out;
  std::string err;
};
// Runs `binary` (empty: the app) from cmd/app until it exits.
Exit RunToExit(const std::string& binary, std::vector<std::string> args) {
  AppProcess process(std::move(args), "", binary);
  // Wait first, read after: the tests compare whole outputs, and text taken from a running process
  // could be cut short.
  const int status = process.WaitExit();
  return {status, process.Stdout(), process.Stderr()};
}
Exit RunApp(std::vector<std::string> args) { return RunToExit("", std::move(args)); }
std::string MigrateBinary() {
  // The value also appears in the expected usage text, which names the program just as it was
  // started.
  const char* binary = std::getenv("BLOG_MIGRATE");
  return binary != nullptr ? binary : "migrate";
}
Exit RunMigrate(std::vector<std::string> args) {
  return RunToExit(MigrateBinary(), std::move(args));
}

// One fatal log line that ends with `text`.
void ExpectLogLine(const std::string& err, const std::string& text) {
  std::smatch prefix;
  // match_continuous ties the stamp to the very start of the output. A failed ASSERT leaves only
  // this helper; the calling test goes on.
  ASSERT_TRUE(
      std::regex_search(err, prefix, kLogLinePrefix, std::regex_constants::match_continuous))
      << err;
  // Everything after the stamp must equal the text plus one newline, so a second log line fails
  // the check too.
  EXPECT_EQ(err.substr(prefix.length()), text + "\n");
}

// Status, type and bytes of every reader page, as one comparable text.
std::map<std::string, std::string> Pages(const TestDatabase& db) {
  // Each call starts a server of its own. The server caches pages, so sharing one would not show
  // what this database yields.
  testsupport::RunningApp app(testsupport::DatabaseSettings(db));
  std::map<std::string, std::string> pages;
  for (const char* path : kPages) {
    auto response = testsupport::Fetch(app.Port(), "GET", path);
    // A missing answer becomes plain text, so the caller's comparison reports it instead of
    // reading an empty optional.
    pages[path] = response ? std::to_string(response->status) + " " +
                                 response->Header("Content-Type") + "\n" + response->body
                           : "no answer";
  }
  return pages;
}

// Quotes keep a NULL apart from an empty string or the text NULL: a row of 3 and NULL reads "'3'
// NULL ", with a space after every cell. No rows give an empty string.
std::string Table(TestDatabase& db, const std::string& query) {
  std::string text;
  for (const auto& row : db.Query(query)) {
    for (const auto& cell : row) text += (cell ? "'" + *cell + "'" : "NULL") + " ";
    text += "\n";
  }
  return text;
}

class MigrateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so no TestDatabase is created without a
    // server.
    if (!testsupport::DatabaseAvailable()) GTEST_SKIP() << "no test database (scripts/test)";
  }
};

TEST_F(MigrateTest, AnOldDatabaseIsRefusedThenMigratedWithEveryRowAndPageKept) {
  TestDatabase old("migrate_old", testsupport::kSchemaVersion0);
  // The yardstick: created with the default schema and given the same rows, it shows what the
  // migrated database must look like.
  TestDatabase fresh("migrate_new");
  old.Exec(kRows);
  fresh.Exec(kRows);
  const std::string config = ConfigFor(old);
  const auto applied = AppliedLines(testsupport::SourcePath("db/migrations"));
  // The file count serves as the newest version, which holds as long as the files are numbered
  // from 1 without gaps.
  const std::string needed = std::to_string(applied.size());

  // Has to come before migrate runs, while the database is still at version 0.
  Exit refused = RunApp({"-config=" + config});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  ExpectLogLine(refused.err, "database schema is at version 0, this build needs " + needed +
                                 ": run migrate -config " + config);

  // From cmd/app, as the server runs, migrate finds ../../db/migrations itself.
  Exit first = RunMigrate({"-config", config});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, Joined(applied));
  EXPECT_EQ(first.err, "");
  // The second run proves that migrate can be repeated, and also covers the -config=value spelling
  // of the flag.
  Exit again = RunMigrate({"-config=" + config});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "database schema is at version " + needed + ": nothing to apply\n");
  EXPECT_EQ(again.err, "");

  // SELECT * compares the number and order of columns as well as the rows; ORDER BY keeps storage
  // order out of the result.
  for (const char* query :
       {"SELECT * FROM article ORDER BY id", "SELECT * FROM tag ORDER BY id",
        "SELECT * FROM article_tag ORDER BY article_id, tag_id", "SELECT * FROM schema_version"}) {
    EXPECT_EQ(Table(old, query), Table(fresh, query)) << query;
  }
  const auto migrated = Pages(old);
  const auto loaded = Pages(fresh);
  for (const char* path : kPages) {
    EXPECT_EQ(migrated.at(path), loaded.at(path)) << path;
    // Equality alone would also pass if both servers failed alike.
    EXPECT_TRUE(migrated.at(path).starts_with("200 ")) << path << ": " << migrated.at(path);
  }
}

TEST_F(MigrateTest, AFailingMigrationEndsWithOneLineAndKeepsTheLastGoodVersion) {
  TestDatabase old("migrate_broken", testsupport::kSchemaVersion0);
  // The subfolder does not exist yet, so fs::copy creates it and puts the files straight inside.
  // The broken file then never touches the repository's folder.
  const fs::path folder = fs::path(testsupport::MakeTempDir("blog-migrations")) / "migrations";
  fs::copy(testsupport::SourcePath("db/migrations"), folder);
  // Listed before the broken file is added, so it holds the good migrations only.
  const auto applied = AppliedLines(folder);
  const std::string good = std::to_string(applied.size());
  char broken[32];
  // With 2 good files this gives "0003_broken.sql", next in line. Even a 20-digit number fits: 20
  // + 11 characters + the terminator = 32.
  std::snprintf(broken, sizeof broken, "%04zu_broken.sql", applied.size() + 1);
  // The temporary stream closes at the end of this statement, so the file is complete before
  // migrate reads it.
  std::ofstream(folder / broken) << "-- A row, then a statement that fails: neither stays.\n"
                                    "INSERT INTO tag (tag, url) VALUES ('Новый', 'new');\n"
                                    "INSERT INTO no_such_table VALUES (1);\n";

  Exit failed = RunMigrate({"-config=" + ConfigFor(old), "-migrations=" + folder.string()});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, Joined(applied));
  ExpectLogLine(failed.err, std::string(broken) +
                                ": statement 2 (line 3) failed: Error 1146: Table '" + old.Name() +
                                ".no_such_table' doesn't exist; the database stays at version " +
                                good);
  EXPECT_EQ(Table(old, "SELECT version FROM schema_version"), "'" + good + "' \n");
  // The first INSERT is valid by itself, so a count of 0 shows that it was undone along with the
  // failed one.
  EXPECT_EQ(Table(old, "SELECT COUNT(*) FROM tag WHERE url = 'new'"), "'0' \n");
}

// Uses no fixture, since none of these runs gets as far as needing a database.
TEST(MigrateOptions, TakeTheServersConfigAndAMigrationsFolder) {
  const std::string usage = "Usage of " + MigrateBinary() +
                            ":\n"
                            "  -config string\n"
                            "    \tpath to .env config (default \"../../config/.env\")\n"
                            "  -migrations string\n"
                            "    \tfolder of the numbered migration files (default "
                            "\"../../db/migrations\")\n";
  // Arguments, exit status and the full error output: asking for help ends with 0, a wrong flag
  // with 2 and its reason above the usage.
  const std::tuple<std::vector<std::string>, int, std::string> cases[] = {
      {{"-h"}, 0, usage},
      {{"-x"}, 2, "flag provided but not defined: -x\n" + usage},
      {{"-migrations"}, 2, "flag needs an argument: -migrations\n" + usage},
  };
  for (const auto& [args, status, err] : cases) {
    Exit e = RunMigrate(args);
    EXPECT_EQ(e.status, status) << args[0];
    EXPECT_EQ(e.err, err);
    EXPECT_EQ(e.out, "");
  }
  Exit missing = RunMigrate({"-config=/no/such/blog.env"});
  EXPECT_EQ(missing.status, 1);
  ExpectLogLine(missing.err, "open /no/such/blog.env: no such file or directory");
  // /dev/null opens as an empty settings file, which gets migrate past the config step to the
  // missing folder.
  Exit noFolder = RunMigrate({"-config=/dev/null", "-migrations=/no/such/migrations"});
  EXPECT_EQ(noFolder.status, 1);
  ExpectLogLine(noFolder.err, "open /no/such/migrations: no such file or directory");
}

}  // namespace
