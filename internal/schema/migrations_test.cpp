// Naming and ordering of migration files, and the repository's own migrations.
#include "internal/schema/migrations.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/schema/version.hpp"
#include "tests/support/database.hpp"

namespace {

TEST(OrderMigrations, OrdersByNumberAndRefusesWhatCannotBeAVersion) {
  struct Case {
    std::vector<std::string> files;
    std::vector<std::string> ordered;  // empty when refused
    std::string error;
  };
  // No files at all is a valid, empty result. The second case mixes in names to ignore and uses
  // each kind of character a name may hold. The duplicate pair is given in reverse, yet the error
  // lists it sorted, because sorting comes before the numbers are compared.
  const Case cases[] = {
      {{}, {}, ""},
      {{"0002_b.sql", "README.md", "0001_a-b_C9.sql", "0003_c.sql.orig"},
       {"0001_a-b_C9.sql", "0002_b.sql"},
       ""},
      {{"0001_a.sql", "0003_c.sql"}, {}, "migration 0002 is missing before 0003_c.sql"},
      {{"0002_b.sql"}, {}, "migration 0001 is missing before 0002_b.sql"},
      {{"0001_b.sql", "0001_a.sql"},
       {},
       "migrations 0001_a.sql and 0001_b.sql have the same number"},
  };
  for (const auto& c : cases) {
    auto migrations = schema::OrderMigrations(c.files);
    if (!c.error.empty()) {
      ASSERT_FALSE(migrations) << c.error;
      EXPECT_EQ(migrations.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(migrations) << migrations.error().Message();
    std::vector<std::string> files;
    // Versions must count up from 1 without a gap, whatever order the names came in.
    for (std::size_t i = 0; i < migrations->size(); ++i) {
      EXPECT_EQ((*migrations)[i].version, static_cast<std::int64_t>(i + 1));
      files.push_back((*migrations)[i].file);
    }
    EXPECT_EQ(files, c.ordered);
  }
}

// The names break different rules: too few digits, no name part, an empty one, "-" in place of
// "_", number 0, a space, a fifth digit where "_" belongs, and a letter outside ASCII. Each one
// ends in ".sql", so it is refused rather than ignored.
TEST(OrderMigrations, RefusesMalformedNames) {
  for (const char* name : {"1_a.sql", "0001.sql", "0001_.sql", "0001-a.sql", "0000_zero.sql",
                           "0001_a b.sql", "00001_a.sql", "0001_ä.sql"}) {
    auto migrations = schema::OrderMigrations({name});
    ASSERT_FALSE(migrations) << name;
    EXPECT_EQ(migrations.error().Message(),
              std::string("migration ") + name +
                  ": the name must be four digits from 0001, \"_\", a name of letters, digits, "
                  "\"_\" or \"-\", and \".sql\"");
  }
}

// The build's version comes from the folder's names; the folder must load and end there.
TEST(LoadMigrations, TheRepositorysMigrationsEndAtTheBuildsVersion) {
  auto migrations = schema::LoadMigrations(testsupport::SourcePath("db/migrations"));
  ASSERT_TRUE(migrations) << migrations.error().Message();
  ASSERT_FALSE(migrations->empty());
  // The list is in ascending order, so its last entry has the highest number. The assertion above
  // keeps back() from being called on an empty list.
  EXPECT_EQ(migrations->back().version, schema::NeededVersion());
  // OrderMigrations leaves the texts empty, so this shows that LoadMigrations read each file.
  for (const auto& migration : *migrations) EXPECT_FALSE(migration.text.empty()) << migration.file;
}

// The listing fails before any name is seen, so the message names the folder and not a file.
TEST(LoadMigrations, AMissingFolderSaysSo) {
  auto migrations = schema::LoadMigrations("/no/such/migrations");
  ASSERT_FALSE(migrations);
  EXPECT_EQ(migrations.error().Message(), "open /no/such/migrations: no such file or directory");
}

}  // namespace
