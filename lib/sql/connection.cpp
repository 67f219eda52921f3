// Connector/C calls for connecting, preparing, executing and reading results.
#include "lib/sql/connection.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>

#include <charconv>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "lib/sql/mysql_api.hpp"
#include "lib/sql/sql_text.hpp"

namespace sql {

namespace capi {

bool EnsureLibrary() {
  static const bool ready = mysql_library_init(0, nullptr, nullptr) == 0;
  return ready;
}

void ConnectionCloser::operator()(st_mysql* handle) const noexcept { mysql_close(handle); }

}  // namespace capi

namespace {

error::Error MakeError(unsigned int code, const char* message) {
  if (capi::IsClientError(code)) return error::Error(message);
  std::string text = fmt::format("Error {}: {}", code, message);
  if (code == ER_DUP_ENTRY) return error::Error::DuplicateKey(std::move(text));
  if (code == ER_NO_SUCH_TABLE) return error::Error::NoSuchTable(std::move(text));
  return error::Error(std::move(text));
}

// A failure reported before the statement was executed (while preparing). A lost
// connection there means the statement never ran.
Failure BeforeRun(unsigned int code, const char* message) {
  const bool lost = capi::IsConnectionLost(code);
  return Failure{MakeError(code, message), lost || capi::IsClientError(code), lost};
}

// A failure from executing or reading: the statement may have run.
Failure AfterRun(unsigned int code, const char* message) {
  return Failure{MakeError(code, message),
                 capi::IsConnectionLost(code) || capi::IsClientError(code), false};
}

Failure ConnectionFailure(MYSQL* handle) {
  return AfterRun(mysql_errno(handle), mysql_error(handle));
}
Failure StatementFailure(MYSQL_STMT* stmt) {
  return AfterRun(mysql_stmt_errno(stmt), mysql_stmt_error(stmt));
}

bool IsIntegerType(enum_field_types type) {
  switch (type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR: return true;
    default: return false;
  }
}

// An integer column's text as a value; an unsigned number beyond int64 stays text.
Value IntegerFromText(const char* data, unsigned long length) {
  std::int64_t number = 0;
  const auto [end, ec] = std::from_chars(data, data + length, number);
  if (ec == std::errc{} && end == data + length) return number;
  return std::string(data, length);
}

std::vector<std::string> ColumnNames(MYSQL_FIELD* fields, unsigned int count) {
  std::vector<std::string> names;
  names.reserve(count);
  for (unsigned int i = 0; i < count; ++i)
    names.emplace_back(fields[i].name, fields[i].name_length);
  return names;
}

// The bound form of the arguments; keeps the storage that the binds point into.
class ParamBinds {
 public:
  explicit ParamBinds(std::span<const Arg> args)
      : binds_(args.size()), lengths_(args.size()), numbers_(args.size()) {
    for (std::size_t i = 0; i < args.size(); ++i) {
      MYSQL_BIND& bind = binds_[i];
      const Arg::Value& value = args[i].Get();
      if (std::holds_alternative<std::monostate>(value)) {
        bind.buffer_type = MYSQL_TYPE_NULL;
      } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
        numbers_[i] = *number;
        bind.buffer_type = MYSQL_TYPE_LONGLONG;
        bind.buffer = &numbers_[i];
      } else if (const auto* flag = std::get_if<bool>(&value)) {
        numbers_[i] = *flag ? 1 : 0;
        bind.buffer_type = MYSQL_TYPE_LONGLONG;
        bind.buffer = &numbers_[i];
      } else {
        const auto text = std::get<std::string_view>(value);
        lengths_[i] = text.size();
        bind.buffer_type = MYSQL_TYPE_STRING;
        // Connector/C only reads input buffers; the cast is its API's, not a write.
        bind.buffer = const_cast<char*>(text.data());
        bind.buffer_length = text.size();
        bind.length = &lengths_[i];
      }
    }
  }
  MYSQL_BIND* Data() { return binds_.data(); }

 private:
  std::vector<MYSQL_BIND> binds_;
  std::vector<unsigned long> lengths_;
  std::vector<std::int64_t> numbers_;
};

// Result binds sized from the stored result's max_length, so no column truncates.
// A streamed result has no max_length: its text buffers start at `minimum`
// bytes, and a value that arrives truncated is fetched again whole.
class ResultBinds {
 public:
  ResultBinds(MYSQL_FIELD* fields, unsigned int count, unsigned long minimum = 1)
      : binds_(count),
        lengths_(count),
        nulls_(count),
        errors_(count),
        numbers_(count),
        buffers_(count) {
    for (unsigned int i = 0; i < count; ++i) {
      MYSQL_BIND& bind = binds_[i];
      bind.length = &lengths_[i];
      bind.is_null = &nulls_[i];
      bind.error = &errors_[i];
      if (IsIntegerType(fields[i].type)) {
        bind.buffer_type = MYSQL_TYPE_LONGLONG;
        bind.buffer = &numbers_[i];
        bind.is_unsigned = (fields[i].flags & UNSIGNED_FLAG) != 0;
      } else {
        buffers_[i].resize(std::max<unsigned long>(fields[i].max_length, minimum));
        bind.buffer_type = MYSQL_TYPE_STRING;
        bind.buffer = buffers_[i].data();
        bind.buffer_length = buffers_[i].size();
      }
    }
  }

  MYSQL_BIND* Data() { return binds_.data(); }

  // The current row; a truncated text is fetched again whole.
  Attempt<std::vector<Value>> Row(MYSQL_STMT* stmt) {
    std::vector<Value> row;
    row.reserve(binds_.size());
    for (unsigned int i = 0; i < binds_.size(); ++i) {
      if (nulls_[i]) {
        row.emplace_back(std::monostate{});
      } else if (binds_[i].buffer_type == MYSQL_TYPE_LONGLONG) {
        const std::uint64_t raw = static_cast<std::uint64_t>(numbers_[i]);
        if (binds_[i].is_unsigned &&
            raw > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          row.emplace_back(std::to_string(raw));
        } else {
          row.emplace_back(numbers_[i]);
        }
      } else if (lengths_[i] > buffers_[i].size()) {
        std::string whole(lengths_[i], '\0');
        MYSQL_BIND again{};
        unsigned long length = 0;
        again.buffer_type = MYSQL_TYPE_STRING;
        again.buffer = whole.data();
        again.buffer_length = whole.size();
        again.length = &length;
        if (mysql_stmt_fetch_column(stmt, &again, i, 0) != 0)
          return std::unexpected(StatementFailure(stmt));
        row.emplace_back(std::move(whole));
        truncated_ = true;
      } else {
        row.emplace_back(std::string(buffers_[i].data(), lengths_[i]));
      }
    }
    return row;
  }

  // After a row with truncated values: the buffers of those columns grow to
  // the lengths just seen and are bound again, so that rows like it fit.
  Attempt<void> GrowTruncated(MYSQL_STMT* stmt) {
    if (!truncated_) return {};
    truncated_ = false;
    for (unsigned int i = 0; i < binds_.size(); ++i) {
      if (binds_[i].buffer_type != MYSQL_TYPE_STRING || lengths_[i] <= buffers_[i].size()) continue;
      buffers_[i].resize(lengths_[i]);
      binds_[i].buffer = buffers_[i].data();
      binds_[i].buffer_length = buffers_[i].size();
    }
    if (mysql_stmt_bind_result(stmt, binds_.data()) != 0)
      return std::unexpected(StatementFailure(stmt));
    return {};
  }

 private:
  std::vector<MYSQL_BIND> binds_;
  std::vector<unsigned long> lengths_;
  std::vector<my_bool> nulls_;
  std::vector<my_bool> errors_;
  std::vector<std::int64_t> numbers_;
  std::vector<std::string> buffers_;
  bool truncated_ = false;
};

// Prepares and executes; the caller reads the outcome from the returned statement.
Attempt<capi::StatementHandle> PrepareAndExecute(MYSQL* handle, std::string_view statement,
                                                 std::span<const Arg> args, bool wantRows) {
  capi::StatementHandle stmt(mysql_stmt_init(handle));
  if (!stmt) return std::unexpected(BeforeRun(mysql_errno(handle), mysql_error(handle)));
  if (mysql_stmt_prepare(stmt.get(), statement.data(), statement.size()) != 0) {
    return std::unexpected(BeforeRun(mysql_stmt_errno(stmt.get()), mysql_stmt_error(stmt.get())));
  }
  const unsigned long expected = mysql_stmt_param_count(stmt.get());
  if (expected != args.size()) {
    return std::unexpected(Failure{
        error::Error(fmt::format("sql: expected {} arguments, got {}", expected, args.size())),
        false, false});
  }
  ParamBinds params(args);
  if (!args.empty() && mysql_stmt_bind_param(stmt.get(), params.Data()) != 0) {
    return std::unexpected(StatementFailure(stmt.get()));
  }
  if (wantRows) {
    const my_bool update = 1;
    if (mysql_stmt_attr_set(stmt.get(), STMT_ATTR_UPDATE_MAX_LENGTH, &update) != 0)
      return std::unexpected(StatementFailure(stmt.get()));
  }
  if (mysql_stmt_execute(stmt.get()) != 0) return std::unexpected(StatementFailure(stmt.get()));
  return stmt;
}

// Prepares and executes in one round trip (the close that follows needs no
// answer). The arguments are bound before the text is sent, so their number
// must be known to match: a statement whose placeholders the count above
// disagrees with goes the two-step way, which checks after preparing.
Attempt<capi::StatementHandle> ExecuteDirect(MYSQL* handle, std::string_view statement,
                                             std::span<const Arg> args, bool wantRows) {
  if (CountPlaceholders(statement) != args.size())
    return PrepareAndExecute(handle, statement, args, wantRows);
  capi::StatementHandle stmt(mysql_stmt_init(handle));
  if (!stmt) return std::unexpected(BeforeRun(mysql_errno(handle), mysql_error(handle)));
  unsigned int count = static_cast<unsigned int>(args.size());
  ParamBinds params(args);
  if (mysql_stmt_attr_set(stmt.get(), STMT_ATTR_PREBIND_PARAMS, &count) != 0 ||
      mysql_stmt_bind_param(stmt.get(), params.Data()) != 0) {
    return std::unexpected(StatementFailure(stmt.get()));
  }
  if (wantRows) {
    const my_bool update = 1;
    if (mysql_stmt_attr_set(stmt.get(), STMT_ATTR_UPDATE_MAX_LENGTH, &update) != 0)
      return std::unexpected(StatementFailure(stmt.get()));
  }
  if (mariadb_stmt_execute_direct(stmt.get(), statement.data(), statement.size()) != 0) {
    // Until the answer to the prepare has been read, the server has not begun
    // to execute: it answers the prepare first, and only then runs the statement.
    if (stmt->state < MYSQL_STMT_PREPARED)
      return std::unexpected(BeforeRun(mysql_stmt_errno(stmt.get()), mysql_stmt_error(stmt.get())));
    return std::unexpected(StatementFailure(stmt.get()));
  }
  return stmt;
}

// The statement is prepared, executed once and closed, in one round trip or two.
Attempt<capi::StatementHandle> Execute(MYSQL* handle, std::string_view statement,
                                       std::span<const Arg> args, bool wantRows,
                                       bool oneRoundTrip) {
  return oneRoundTrip ? ExecuteDirect(handle, statement, args, wantRows)
                      : PrepareAndExecute(handle, statement, args, wantRows);
}

Attempt<Rows> ReadStatementRows(MYSQL_STMT* stmt) {
  capi::ResultHandle meta(mysql_stmt_result_metadata(stmt));
  if (!meta) {
    if (mysql_stmt_errno(stmt) != 0) return std::unexpected(StatementFailure(stmt));
    return Rows();
  }
  if (mysql_stmt_store_result(stmt) != 0) return std::unexpected(StatementFailure(stmt));
  const unsigned int count = mysql_num_fields(meta.get());
  MYSQL_FIELD* fields = mysql_fetch_fields(meta.get());
  Rows rows(ColumnNames(fields, count));
  ResultBinds binds(fields, count);
  if (mysql_stmt_bind_result(stmt, binds.Data()) != 0)
    return std::unexpected(StatementFailure(stmt));
  for (;;) {
    const int rc = mysql_stmt_fetch(stmt);
    if (rc == MYSQL_NO_DATA) break;
    if (rc != 0 && rc != MYSQL_DATA_TRUNCATED) return std::unexpected(StatementFailure(stmt));
    auto row = binds.Row(stmt);
    if (!row) return std::unexpected(std::move(row.error()));
    rows.Append(std::move(*row));
  }
  if (mysql_stmt_free_result(stmt) != 0) return std::unexpected(StatementFailure(stmt));
  return rows;
}

// The text buffers a streamed statement starts with: most columns fit, and a
// longer value costs one more copy and grows its buffer for the rows after it.
constexpr unsigned long kStreamBuffer = 4096;

// Fetches the rows of an executed statement one at a time, without storing the
// result, and hands each to `each`. A failure of `each` leaves unread rows on
// the connection, so it is shut down and reported broken: closing the
// statement then costs no drain of the rest of the result.
Attempt<void> StreamStatementRows(MYSQL* handle, MYSQL_STMT* stmt, const RowHandler& each) {
  capi::ResultHandle meta(mysql_stmt_result_metadata(stmt));
  if (!meta) {
    if (mysql_stmt_errno(stmt) != 0) return std::unexpected(StatementFailure(stmt));
    return {};
  }
  const unsigned int count = mysql_num_fields(meta.get());
  MYSQL_FIELD* fields = mysql_fetch_fields(meta.get());
  Rows rows(ColumnNames(fields, count));
  ResultBinds binds(fields, count, kStreamBuffer);
  if (mysql_stmt_bind_result(stmt, binds.Data()) != 0)
    return std::unexpected(StatementFailure(stmt));
  for (;;) {
    const int rc = mysql_stmt_fetch(stmt);
    if (rc == MYSQL_NO_DATA) return {};
    if (rc != 0 && rc != MYSQL_DATA_TRUNCATED) return std::unexpected(StatementFailure(stmt));
    auto row = binds.Row(stmt);
    if (!row) return std::unexpected(std::move(row.error()));
    if (auto grown = binds.GrowTruncated(stmt); !grown) return grown;
    rows.Clear();
    rows.Append(std::move(*row));
    if (auto handled = each(rows[0]); !handled) {
      ::shutdown(static_cast<int>(mysql_get_socket(handle)), SHUT_RDWR);
      return std::unexpected(Failure{std::move(handled.error()), true, false});
    }
  }
}

Attempt<Rows> ReadTextRows(MYSQL* handle) {
  capi::ResultHandle result(mysql_store_result(handle));
  if (!result) {
    if (mysql_field_count(handle) != 0) return std::unexpected(ConnectionFailure(handle));
    return Rows();
  }
  const unsigned int count = mysql_num_fields(result.get());
  MYSQL_FIELD* fields = mysql_fetch_fields(result.get());
  Rows rows(ColumnNames(fields, count));
  while (MYSQL_ROW raw = mysql_fetch_row(result.get())) {
    const unsigned long* lengths = mysql_fetch_lengths(result.get());
    if (lengths == nullptr) return std::unexpected(ConnectionFailure(handle));
    std::vector<Value> row;
    row.reserve(count);
    for (unsigned int i = 0; i < count; ++i) {
      if (raw[i] == nullptr) {
        row.emplace_back(std::monostate{});
      } else if (IsIntegerType(fields[i].type)) {
        row.push_back(IntegerFromText(raw[i], lengths[i]));
      } else {
        row.emplace_back(std::string(raw[i], lengths[i]));
      }
    }
    rows.Append(std::move(row));
  }
  return rows;
}

// Sending and reading are separate steps so that a connection found lost while
// sending counts as "never ran": the server acts only on a whole packet.
Attempt<void> SendText(MYSQL* handle, std::string_view statement) {
  if (mysql_send_query(handle, statement.data(), statement.size()) != 0) {
    return std::unexpected(BeforeRun(mysql_errno(handle), mysql_error(handle)));
  }
  if (mysql_read_query_result(handle) != 0) return std::unexpected(ConnectionFailure(handle));
  return {};
}

}  // namespace

error::Result<Connection> Connection::Open(const Options& options) {
  if (!capi::EnsureLibrary()) return error::Fail("sql: the client library failed to initialise");
  capi::ConnectionHandle handle(mysql_init(nullptr));
  if (!handle) return error::Fail("sql: out of memory for a new connection");
  MYSQL* raw = handle.get();
  const unsigned int protocol = MYSQL_PROTOCOL_TCP;
  const unsigned int connectTimeout = static_cast<unsigned int>(options.connectTimeout.count());
  const unsigned int readTimeout = static_cast<unsigned int>(options.readTimeout.count());
  const unsigned int writeTimeout = static_cast<unsigned int>(options.writeTimeout.count());
  const my_bool off = 0;
  // The charset's default collation is utf8mb4_general_ci (45), and that number
  // goes into the handshake, so the session needs no SET NAMES afterwards.
  // Auto-reconnect stays off: a silent reconnect would re-run nothing safely and
  // lose the session; the pool decides what may be tried again.
  const bool set = mysql_optionsv(raw, MYSQL_SET_CHARSET_NAME, "utf8mb4") == 0 &&
                   mysql_optionsv(raw, MYSQL_OPT_PROTOCOL, &protocol) == 0 &&
                   mysql_optionsv(raw, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout) == 0 &&
                   mysql_optionsv(raw, MYSQL_OPT_READ_TIMEOUT, &readTimeout) == 0 &&
                   mysql_optionsv(raw, MYSQL_OPT_WRITE_TIMEOUT, &writeTimeout) == 0 &&
                   mysql_optionsv(raw, MYSQL_OPT_RECONNECT, &off) == 0 &&
                   mysql_optionsv(raw, MYSQL_OPT_SSL_ENFORCE, &off) == 0 &&
                   mysql_optionsv(raw, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &off) == 0;
  if (!set) return error::Fail("sql: the client library refused a connection option");

  const Address& address = options.address;
  const char* database = address.database.empty() ? nullptr : address.database.c_str();
  if (mysql_real_connect(raw, address.host.c_str(), address.user.c_str(), address.password.c_str(),
                         database, address.port, nullptr, 0) == nullptr) {
    return error::Fail(MakeError(mysql_errno(raw), mysql_error(raw)));
  }
  const int on = 1;
  if (setsockopt(static_cast<int>(mysql_get_socket(raw)), SOL_SOCKET, SO_KEEPALIVE, &on,
                 sizeof on) != 0) {
    return error::Fail("sql: cannot turn on TCP keep-alive");
  }
  return Connection(std::move(handle), options.oneRoundTrip);
}

Attempt<Rows> Connection::Query(std::string_view statement, std::span<const Arg> args) {
  if (args.empty()) {
    if (auto sent = SendText(handle_.get(), statement); !sent)
      return std::unexpected(std::move(sent.error()));
    return ReadTextRows(handle_.get());
  }
  auto stmt = Execute(handle_.get(), statement, args, true, oneRoundTrip_);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  return ReadStatementRows(stmt->get());
}

Attempt<ExecResult> Connection::Exec(std::string_view statement, std::span<const Arg> args) {
  if (args.empty()) {
    if (auto sent = SendText(handle_.get(), statement); !sent)
      return std::unexpected(std::move(sent.error()));
    if (auto rows = ReadTextRows(handle_.get()); !rows)
      return std::unexpected(std::move(rows.error()));
    return ExecResult{static_cast<std::int64_t>(mysql_insert_id(handle_.get())),
                      static_cast<std::int64_t>(mysql_affected_rows(handle_.get()))};
  }
  auto stmt = Execute(handle_.get(), statement, args, false, oneRoundTrip_);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  ExecResult result{static_cast<std::int64_t>(mysql_stmt_insert_id(stmt->get())),
                    static_cast<std::int64_t>(mysql_stmt_affected_rows(stmt->get()))};
  if (mysql_stmt_field_count(stmt->get()) != 0) {
    if (auto rows = ReadStatementRows(stmt->get()); !rows)
      return std::unexpected(std::move(rows.error()));
  }
  return result;
}

Attempt<void> Connection::Stream(std::string_view statement, std::span<const Arg> args,
                                 const RowHandler& each) {
  // Connector/C sends no statement in one round trip without arguments to bind.
  auto stmt = args.empty() ? PrepareAndExecute(handle_.get(), statement, args, false)
                           : Execute(handle_.get(), statement, args, false, oneRoundTrip_);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  return StreamStatementRows(handle_.get(), stmt->get(), each);
}

Attempt<void> Connection::Ping() {
  if (mysql_ping(handle_.get()) != 0) return std::unexpected(ConnectionFailure(handle_.get()));
  return {};
}

bool Connection::LooksAlive() const {
  pollfd descriptor{static_cast<int>(mysql_get_socket(handle_.get())), POLLIN, 0};
  return poll(&descriptor, 1, 0) == 0;
}

unsigned long Connection::ServerThreadID() const { return mysql_thread_id(handle_.get()); }

}  // namespace sql
