// The two shapes of a read shared by the repositories (a whole list, or one row) and their
// LIKE patterns.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/error/error.hpp"
#include "lib/sql/rows.hpp"

namespace repositories {

// One record per row, in the order delivered; the first row that cannot be
// converted fails the whole read and no partial list is returned.
// fill(const sql::Row&, Record&) -> error::Result<void>.
template <class Record, class Fill>
error::Result<std::vector<Record>> ReadList(const error::Result<sql::Rows>& rows, Fill fill) {
  if (!rows) return error::Fail(rows.error());
  std::vector<Record> records;
  records.reserve(rows->Size());
  for (std::size_t i = 0; i < rows->Size(); ++i) {
    Record& record = records.emplace_back();
    if (auto filled = fill((*rows)[i], record); !filled)
      return error::Fail(std::move(filled.error()));
  }
  return records;
}

// The record of the first row, or the no-rows error when there is none.
template <class Record, class Fill>
error::Result<Record> ReadOne(const error::Result<sql::Rows>& rows, Fill fill) {
  if (!rows) return error::Fail(rows.error());
  if (rows->Empty()) return error::Fail(error::Error::NoRows());
  Record record;
  if (auto filled = fill((*rows)[0], record); !filled)
    return error::Fail(std::move(filled.error()));
  return record;
}

// The LIKE pattern "%part%" with the part's own "%", "_" and "!" matching only
// themselves, for a statement that says ESCAPE '!'.
inline std::string LikePattern(std::string_view part) {
  std::string pattern = "%";
  for (char c : part) {
    if (c == '%' || c == '_' || c == '!') pattern.push_back('!');
    pattern.push_back(c);
  }
  pattern.push_back('%');
  return pattern;
}

}  // namespace repositories
