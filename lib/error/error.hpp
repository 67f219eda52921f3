// The failure value every fallible operation returns instead of throwing.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace error {

// A failure: a message, and for HTTP errors the status code. The no-rows
// failure of single-row reads, a database's duplicate-key refusal and its
// answer that a table does not exist are recognisable without comparing
// message texts.
class Error {
 public:
  enum class Kind { Plain, Http, NoRows, DuplicateKey, NoSuchTable };

  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  static Error Http(int status, std::string message) {
    Error e(std::move(message));
    e.kind_ = Kind::Http;
    e.status_ = status;
    return e;
  }
  static Error NoRows() {
    Error e("sql: no rows in result set");
    e.kind_ = Kind::NoRows;
    return e;
  }
  // A write refused by the database because it would repeat a unique key.
  static Error DuplicateKey(std::string message) {
    Error e(std::move(message));
    e.kind_ = Kind::DuplicateKey;
    return e;
  }
  // A statement refused by the database because a table it names does not exist.
  static Error NoSuchTable(std::string message) {
    Error e(std::move(message));
    e.kind_ = Kind::NoSuchTable;
    return e;
  }
  static Error NotFound() { return Http(404, "Not Found"); }

  const std::string& Message() const noexcept { return message_; }
  Kind GetKind() const noexcept { return kind_; }
  bool IsHttp() const noexcept { return kind_ == Kind::Http; }
  bool IsNoRows() const noexcept { return kind_ == Kind::NoRows; }
  // The HTTP status for HTTP errors, 0 for every other failure.
  int Status() const noexcept { return status_; }

 private:
  std::string message_;
  Kind kind_ = Kind::Plain;
  int status_ = 0;
};

template <class T>
using Result = std::expected<T, Error>;

// The one rule for a row asked for by id or address that is not there: the
// not-found failure (404), never an internal one; any other failure as it is.
inline Error NotFoundIfNoRows(Error failure) {
  return failure.IsNoRows() ? Error::NotFound() : std::move(failure);
}

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

}  // namespace error
