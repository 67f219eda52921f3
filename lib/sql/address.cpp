// Parsing of database address texts.
#include "lib/sql/address.hpp"

#include <charconv>

namespace sql {

namespace {

// Cuts a database address text into an Address from the outside in. ParseAddress takes the
// database name off the end, then the user part off the front, and hands what stands inside the
// tcp parentheses to SplitHostPort. The pieces stay views into the caller's text until they are
// copied into the Address, and the first failed check ends the parse, so a half-filled Address is
// never returned.
error::Result<void> SplitHostPort(std::string_view hostPort, Address& out) {
  std::string_view host = hostPort;
  std::string_view port;
  if (hostPort.starts_with('[')) {
    const auto close = hostPort.find(']');
    if (close == std::string_view::npos) {
      return error::Fail("sql: invalid address: missing \"]\" after the IPv6 host");
    }
    host = hostPort.substr(1, close - 1);
    const std::string_view rest = hostPort.substr(close + 1);
    if (!rest.empty()) {
      if (!rest.starts_with(':'))
        return error::Fail("sql: invalid address: unexpected text after \"]\"");
      port = rest.substr(1);
    }
  } else if (const auto colon = hostPort.rfind(':'); colon != std::string_view::npos) {
    host = hostPort.substr(0, colon);
    port = hostPort.substr(colon + 1);
    // The cut was made at the last colon, so another one left in the host means a bare IPv6
    // address: "::1:5" would split into "::1" and "5", though the whole could equally be an
    // address.
    if (host.find(':') != std::string_view::npos) {
      return error::Fail("sql: invalid address: an IPv6 host must be written in brackets");
    }
  } else {
    port = "3306";
  }
  unsigned int number = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  // Parsing stops at the first character that is not a digit, so comparing `end` refuses a port
  // such as "33x"; 70000 fits an unsigned int and is caught only by the range check.
  if (port.empty() || ec != std::errc{} || end != port.data() + port.size() || number == 0 ||
      number > 65535) {
    return error::Fail("sql: invalid address: port \"" + std::string(port) +
                       "\" is not a number from 1 to 65535");
  }
  out.host = host.empty() ? "localhost" : std::string(host);
  out.port = number;
  return {};
}

}  // namespace

error::Result<Address> ParseAddress(std::string_view text) {
  const auto slash = text.rfind('/');
  if (slash == std::string_view::npos) {
    return error::Fail("sql: invalid address: missing the \"/\" before the database name");
  }
  Address out;
  const std::string_view database = text.substr(slash + 1);
  if (database.find('?') != std::string_view::npos) {
    return error::Fail(
        "sql: invalid address: \"?\" in the database name would start client options, which are "
        "not "
        "supported");
  }
  out.database = database;

  const std::string_view head = text.substr(0, slash);
  const auto at = head.rfind('@');
  std::string_view network = head;
  if (at != std::string_view::npos) {
    const std::string_view userPart = head.substr(0, at);
    const auto colon = userPart.find(':');
    out.user = userPart.substr(0, colon);
    // Without a colon the whole part is the user and the password stays empty.
    if (colon != std::string_view::npos) out.password = userPart.substr(colon + 1);
    network = head.substr(at + 1);
  }
  // Whatever follows the last "@" is checked with the password already cut off,
  // so no message below can contain it.
  if (!network.starts_with("tcp(") || !network.ends_with(')')) {
    return error::Fail(
        "sql: invalid address: expected tcp(host:port) between \"@\" and the \"/\" before the "
        "database "
        "name");
  }
  // "tcp(" takes four characters and ")" one: the nine of "tcp(db:1)" leave substr(4, 4), "db:1".
  // The check above ensures at least five, so the subtraction cannot wrap.
  if (auto ok = SplitHostPort(network.substr(4, network.size() - 5), out); !ok) {
    return error::Fail(ok.error());
  }
  return out;
}

}  // namespace sql
