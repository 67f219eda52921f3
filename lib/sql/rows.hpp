// What statements give back: result rows read whole into memory, with the
// conversions of their columns, and the outcome of a write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lib/error/error.hpp"
#include "lib/sql/arg.hpp"

namespace sql {

// The outcome of a write: the generated id of an insert and the rows it changed.
struct ExecResult {
  std::int64_t lastInsertId = 0;
  std::int64_t rowsAffected = 0;
};

// One column value as delivered: NULL, an integer column's value, or any other
// column's bytes (dates and times as "YYYY-MM-DD HH:MM:SS").
using Value = std::variant<std::monostate, std::int64_t, std::string>;

// The conversions of one value into a destination; the error text is the cause
// only, without the column. Absent/NULL rules: plain text, integers and flags
// refuse NULL; a NullableText becomes absent with empty text.
error::Result<void> Convert(const Value& value, std::int64_t& out);
error::Result<void> Convert(const Value& value, std::string& out);
error::Result<void> Convert(const Value& value, bool& out);
template <NullableText T>
error::Result<void> Convert(const Value& value, T& out) {
  if (std::holds_alternative<std::monostate>(value)) {
    out.String.clear();
    out.Valid = false;
    return {};
  }
  if (auto ok = Convert(value, out.String); !ok) return ok;
  out.Valid = true;
  return {};
}

// "sql: Scan error on column index I, name "N": cause".
error::Error ScanError(std::size_t index, const std::string& name, const error::Error& cause);

class Rows;

// A view of one row of a Rows; valid while the Rows lives.
class Row {
 public:
  Row(const Rows& rows, std::size_t index) : rows_(&rows), index_(index) {}

  std::size_t Size() const noexcept;
  const Value& At(std::size_t column) const;

  // Fills the destinations from the columns in order; the count must match.
  template <class... T>
  error::Result<void> Scan(T&... out) const {
    if (sizeof...(T) != Size()) return CountMismatch(sizeof...(T));
    std::size_t column = 0;
    error::Result<void> result;
    (void)((result = ScanColumn(column++, out), result.has_value()) && ...);
    return result;
  }

 private:
  template <class T>
  error::Result<void> ScanColumn(std::size_t column, T& out) const {
    if (auto ok = Convert(At(column), out); !ok)
      return std::unexpected(ScanError(column, ok.error()));
    return {};
  }
  error::Error ScanError(std::size_t column, const error::Error& cause) const;
  std::unexpected<error::Error> CountMismatch(std::size_t destinations) const;

  const Rows* rows_;
  std::size_t index_;
};

// All rows of one result, column names included. Move-only in practice, copyable
// for tests.
class Rows {
 public:
  Rows() = default;
  explicit Rows(std::vector<std::string> columns) : columns_(std::move(columns)) {}

  // Appends a row; values.size() must equal the number of columns.
  void Append(std::vector<Value> values);
  // Drops every row and keeps the columns.
  void Clear() noexcept { cells_.clear(); }

  const std::vector<std::string>& Columns() const noexcept { return columns_; }
  std::size_t Size() const noexcept {
    return columns_.empty() ? 0 : cells_.size() / columns_.size();
  }
  bool Empty() const noexcept { return cells_.empty(); }
  Row operator[](std::size_t index) const { return Row(*this, index); }
  const Value& Cell(std::size_t row, std::size_t column) const {
    return cells_[row * columns_.size() + column];
  }

 private:
  std::vector<std::string> columns_;
  std::vector<Value> cells_;
};

// What a streamed statement hands each row to (see Pool::Stream). A failure
// ends the stream and is its result.
using RowHandler = std::function<error::Result<void>(const Row&)>;

inline std::size_t Row::Size() const noexcept { return rows_->Columns().size(); }
inline const Value& Row::At(std::size_t column) const { return rows_->Cell(index_, column); }

}  // namespace sql
