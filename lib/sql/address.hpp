// The text form of a database address: user:password@tcp(host:port)/dbname.
#pragma once

#include <string>
#include <string_view>

#include "lib/error/error.hpp"

namespace sql {

struct Address {
  std::string user;
  std::string password;
  std::string host;
  unsigned int port = 3306;
  std::string database;
};

// Reads an address text. The database name is everything after the last "/"; the
// user part ends at the last "@" before it and splits at its first ":" into user
// and password, so a password may hold ":", "/" and "@". The network must be tcp
// with host:port between the parentheses (an IPv6 host in brackets); a missing
// port means 3306. Fails on anything else, and on a "?" in the database name,
// because client options are not supported. Error texts never quote the password.
error::Result<Address> ParseAddress(std::string_view text);

}  // namespace sql
