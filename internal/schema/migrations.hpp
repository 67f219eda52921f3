// The migration files of a folder such as db/migrations: NNNN_name.sql, four
// digits and a name of letters, digits, "_" and "-", numbered from 0001 with
// no gaps. The number of a migration is the schema version it brings a
// database to; a file's statements end at ";" (lib/sql/sql_text.hpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/error/error.hpp"

namespace schema {

struct Migration {
  std::int64_t version = 0;
  std::string file;  // the file name, such as "0001_schema_version.sql"
  std::string text;
};

// Orders the file names of a migrations folder into migrations without texts.
// Names that do not end in ".sql" are ignored. Fails on a ".sql" name of another
// form, a number given twice and a missing number.
error::Result<std::vector<Migration>> OrderMigrations(const std::vector<std::string>& fileNames);

// Lists, orders and reads the migrations in `dir`. Errors: those of
// OrderMigrations, "open DIR: REASON" and "read DIR/FILE: REASON".
error::Result<std::vector<Migration>> LoadMigrations(const std::string& dir);

}  // namespace schema
