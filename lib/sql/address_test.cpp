// Reading the database address text.
#include "lib/sql/address.hpp"

#include <gtest/gtest.h>

namespace {

// Table-driven tests of ParseAddress: one table pairs texts with the parts they must split into,
// the other pairs refused texts with their exact error. Each TEST_P body runs once per row of its
// table and gets the row through GetParam, so a new case needs only a new row.
struct Parsed {
  const char* text;
  const char* user;
  const char* password;
  const char* host;
  unsigned int port;
  const char* database;
};

class ParseAddressOk : public ::testing::TestWithParam<Parsed> {};

TEST_P(ParseAddressOk, SplitsIntoParts) {
  const Parsed& c = GetParam();
  auto address = sql::ParseAddress(c.text);
  // An assertion rather than an expectation, because the lines below dereference the result and
  // must not run when parsing failed.
  ASSERT_TRUE(address) << address.error().Message();
  EXPECT_EQ(address->user, c.user);
  EXPECT_EQ(address->password, c.password);
  EXPECT_EQ(address->host, c.host);
  EXPECT_EQ(address->port, c.port);
  EXPECT_EQ(address->database, c.database);
}

// The passwords holding "@", "/" or even ")/tcp(" pin down the searches from the right: a search
// for the first "/" or "@" would cut inside them. The row with nothing before or after the
// separators shows that user, password and database may all be empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseAddressOk,
    ::testing::Values(Parsed{"blog:secret@tcp(127.0.0.1:3306)/blog", "blog", "secret", "127.0.0.1",
                             3306, "blog"},
                      Parsed{"u:p:a:ss@tcp(db:3307)/x", "u", "p:a:ss", "db", 3307, "x"},
                      Parsed{"u:p@s/s@x@tcp(db:1)/x", "u", "p@s/s@x", "db", 1, "x"},
                      Parsed{"u:)/tcp(@tcp(db:1)/x", "u", ")/tcp(", "db", 1, "x"},
                      Parsed{"u@tcp(db:1)/x", "u", "", "db", 1, "x"},
                      Parsed{":@tcp(db:1)/", "", "", "db", 1, ""},
                      Parsed{"u:p@tcp(db)/x", "u", "p", "db", 3306, "x"},
                      Parsed{"u:p@tcp(:1)/x", "u", "p", "localhost", 1, "x"},
                      Parsed{"u:p@tcp([::1]:5)/x", "u", "p", "::1", 5, "x"},
                      Parsed{"u:p@tcp(db:1)/блог", "u", "p", "db", 1, "блог"}));

// `message` is compared whole, so rewording an error in the parser means changing its row here
// too.
struct Refused {
  const char* text;
  const char* message;
};

class ParseAddressRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(ParseAddressRefused, ExplainsWithoutThePassword) {
  auto address = sql::ParseAddress(GetParam().text);
  ASSERT_FALSE(address);
  EXPECT_EQ(address.error().Message(), GetParam().message);
  // Still runs when the comparison above fails, so a changed message that leaks the password is
  // reported as such. It relies on rows using "hunter2" as their password.
  EXPECT_EQ(address.error().Message().find("hunter2"), std::string::npos);
}

// In "a/b" the last slash starts the database name, which leaves "tcp(db:1)/a" as the network, and
// that does not end in ")". An empty port after a colon is refused, since the default applies only
// when the colon is missing too.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseAddressRefused,
    ::testing::Values(
        Refused{"u:hunter2@tcp(db:1)/a/b",
                "sql: invalid address: expected tcp(host:port) between \"@\" and the \"/\" before "
                "the database name"},
        Refused{"u:hunter2@tcp(db:1)/a?b",
                "sql: invalid address: \"?\" in the database name would start client options, "
                "which are not "
                "supported"},
        Refused{"u:hunter2@tcp(db:1)",
                "sql: invalid address: missing the \"/\" before the database name"},
        Refused{"u:hunter2@unix(/s)/x",
                "sql: invalid address: expected tcp(host:port) between \"@\" and the \"/\" before "
                "the database name"},
        Refused{"u:hunter2@tcp(db:)/x",
                "sql: invalid address: port \"\" is not a number from 1 to 65535"},
        Refused{"u:hunter2@tcp(db:http)/x",
                "sql: invalid address: port \"http\" is not a number from 1 to 65535"},
        Refused{"u:hunter2@tcp(db:70000)/x",
                "sql: invalid address: port \"70000\" is not a number from 1 to 65535"},
        Refused{"u:hunter2@tcp(::1:5)/x",
                "sql: invalid address: an IPv6 host must be written in brackets"}));

}  // namespace
