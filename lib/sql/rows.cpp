// Column conversions and the texts of their failures.
#include "lib/sql/rows.hpp"

#include <fmt/format.h>

#include <charconv>

namespace sql {

namespace {

// Double-quoted, with quotes, backslashes and control bytes escaped.
std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      // A newline comes out as \x0a. The cast in the test above matters where char is signed:
      // bytes from 0x80 up would be negative there and count as control bytes, but with it UTF-8
      // text passes through unchanged.
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

error::Result<void> NullUnsupported(std::string_view kind) {
  return error::Fail(fmt::format("converting NULL to {} is unsupported", kind));
}

// A flag column holds 0 or 1; anything else is a breach of the schema.
error::Result<void> NotAFlag(std::string_view text) {
  // Both the integer and the text branch of the bool conversion end here, so 2 and "2" give the
  // same message.
  return error::Fail(
      fmt::format("converting {} to bool is unsupported: a flag is 0 or 1", Quote(text)));
}

}  // namespace

// Writes out only on success; a failed conversion leaves the destination's earlier value in place.
error::Result<void> Convert(const Value& value, std::int64_t& out) {
  if (std::holds_alternative<std::monostate>(value)) return NullUnsupported("int64");
  if (const auto* number = std::get_if<std::int64_t>(&value)) {
    out = *number;
    return {};
  }
  const auto& text = std::get<std::string>(value);
  std::int64_t parsed = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // from_chars stops at the first byte it can't use and still reports success: "12x" parses as 12
  // with end at the x. Only the comparison with the end of the text refuses it.
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) {
    return error::Fail(fmt::format(
        "converting {} to int64: {}", Quote(text),
        ec == std::errc::result_out_of_range ? "value out of range" : "invalid syntax"));
  }
  out = parsed;
  return {};
}

error::Result<void> Convert(const Value& value, std::string& out) {
  if (std::holds_alternative<std::monostate>(value)) return NullUnsupported("string");
  if (const auto* number = std::get_if<std::int64_t>(&value)) {
    out = std::to_string(*number);
    return {};
  }
  out = std::get<std::string>(value);
  return {};
}

error::Result<void> Convert(const Value& value, bool& out) {
  if (std::holds_alternative<std::monostate>(value)) return NullUnsupported("bool");
  if (const auto* number = std::get_if<std::int64_t>(&value)) {
    if (*number != 0 && *number != 1) {
      return NotAFlag(std::to_string(*number));
    }
    out = *number == 1;
    return {};
  }
  const auto& text = std::get<std::string>(value);
  // The match is exact, so "true", "01" and empty text are refused.
  if (text == "1" || text == "0") {
    out = text == "1";
    return {};
  }
  return NotAFlag(text);
}

error::Error ScanError(std::size_t index, const std::string& name, const error::Error& cause) {
  return error::Error(fmt::format("sql: Scan error on column index {}, name {}: {}", index,
                                  Quote(name), cause.Message()));
}

error::Error Row::ScanError(std::size_t column, const error::Error& cause) const {
  // The sql:: is needed: inside the member, the plain name would find Row::ScanError and hide the
  // free function. The column index isn't checked here; Scan compares the counts before it
  // converts anything.
  return sql::ScanError(column, rows_->Columns()[column], cause);
}

std::unexpected<error::Error> Row::CountMismatch(std::size_t destinations) const {
  return error::Fail(
      fmt::format("sql: expected {} destination arguments in Scan, not {}", Size(), destinations));
}

void Rows::Append(std::vector<Value> values) {
  // Cells of all rows lie in one flat vector, and Cell finds them by row * columns + column. With
  // 3 columns, row 2 starts at cell 6, so a row of the wrong length would shift every row after
  // it.
  for (auto& value : values) cells_.push_back(std::move(value));
}

}  // namespace sql
