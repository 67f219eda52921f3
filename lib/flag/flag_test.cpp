// The option parser: accepted forms, help and option errors.
#include "lib/flag/flag.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Outcome = flag::ParseResult::Outcome;

// The value Get("config") gives when no such option is read. kUsage spells the same path inside
// its literal, so a change here needs the same change there.
constexpr char kDefault[] = "../../config/.env";
constexpr char kUsage[] =
    "Usage of ./app:\n"
    "  -config string\n"
    "    \tpath to .env config (default \"../../config/.env\")\n";

// Program name, option name and help text given here reappear word for word in kUsage, which the
// Help and Error rows compare in full.
flag::Parser ConfigParser() {
  flag::Parser parser("./app");
  parser.String("config", kDefault, "path to .env config");
  return parser;
}

// One command line and what parsing it must give. Which fields are checked depends on the outcome:
// config and rest for Parsed, message for Error, so the empty strings in a Help row claim nothing.
struct ParseCase {
  std::vector<std::string> args;
  Outcome outcome;
  std::string config;  // expected value when parsed
  std::vector<std::string> rest;
  std::string message;  // expected message on error
};

// Reading goes left to right and the first deciding argument wins: {"-config=a", "-h", "-x"} is
// Help, while {"-config=a", "-x", "-h"} is an error about -x. Options end at the first operand,
// and a lone "-" counts as one. A "--" also ends them but is dropped once, so {"-config=a", "--",
// "--", "-x"} leaves {"--", "-x"}. Messages about a named option show one dash however many were
// typed, whereas syntax errors repeat the argument unchanged.
TEST(FlagParse, Table) {
  const std::vector<ParseCase> cases = {
      {{}, Outcome::Parsed, kDefault, {}, ""},
      {{"-config", "a.env"}, Outcome::Parsed, "a.env", {}, ""},
      {{"-config=a.env"}, Outcome::Parsed, "a.env", {}, ""},
      {{"--config", "a.env"}, Outcome::Parsed, "a.env", {}, ""},
      {{"--config=a.env"}, Outcome::Parsed, "a.env", {}, ""},
      {{"-config=a", "--config", "b", "-config=c"}, Outcome::Parsed, "c", {}, ""},
      {{"-config="}, Outcome::Parsed, "", {}, ""},
      {{"-config=a=b"}, Outcome::Parsed, "a=b", {}, ""},
      // A string option takes the next argument whatever it looks like.
      {{"-config", "-x"}, Outcome::Parsed, "-x", {}, ""},
      {{"-config", "-h"}, Outcome::Parsed, "-h", {}, ""},
      {{"file", "-config=a"}, Outcome::Parsed, kDefault, {"file", "-config=a"}, ""},
      {{"-config=a", "file", "-x"}, Outcome::Parsed, "a", {"file", "-x"}, ""},
      {{"-", "-config=a"}, Outcome::Parsed, kDefault, {"-", "-config=a"}, ""},
      {{"--", "-config=a"}, Outcome::Parsed, kDefault, {"-config=a"}, ""},
      {{"-config=a", "--", "--", "-x"}, Outcome::Parsed, "a", {"--", "-x"}, ""},
      {{"-h"}, Outcome::Help, "", {}, ""},
      {{"-help"}, Outcome::Help, "", {}, ""},
      {{"--h"}, Outcome::Help, "", {}, ""},
      {{"--help"}, Outcome::Help, "", {}, ""},
      {{"-help=yes"}, Outcome::Help, "", {}, ""},
      {{"-config=a", "-h", "-x"}, Outcome::Help, "", {}, ""},
      {{"-x"}, Outcome::Error, "", {}, "flag provided but not defined: -x"},
      {{"--x=1"}, Outcome::Error, "", {}, "flag provided but not defined: -x"},
      {{"-Config=a"}, Outcome::Error, "", {}, "flag provided but not defined: -Config"},
      {{"-config=a", "-x", "-h"}, Outcome::Error, "", {}, "flag provided but not defined: -x"},
      {{"-config"}, Outcome::Error, "", {}, "flag needs an argument: -config"},
      {{"-config=a", "--config"}, Outcome::Error, "", {}, "flag needs an argument: -config"},
      {{"---x"}, Outcome::Error, "", {}, "bad flag syntax: ---x"},
      {{"-=x"}, Outcome::Error, "", {}, "bad flag syntax: -=x"},
      {{"--="}, Outcome::Error, "", {}, "bad flag syntax: --="},
      {{"---"}, Outcome::Error, "", {}, "bad flag syntax: ---"},
      {{"-config=a", "--=a"}, Outcome::Error, "", {}, "bad flag syntax: --=a"},
  };
  // One const parser serves all rows, so a value set by one row must not show up as the default of
  // the next.
  const flag::Parser parser = ConfigParser();
  for (const auto& c : cases) {
    std::string label;
    // Brackets keep argument borders visible in a failure: {"-config", "-x"} is shown as
    // "[-config][-x]".
    for (const auto& a : c.args) label += "[" + a + "]";
    SCOPED_TRACE(label);
    flag::ParseResult r = parser.Parse(c.args);
    // A wrong outcome ends the whole test here, because the checks below read the result as the
    // expected outcome defines it.
    ASSERT_EQ(r.outcome, c.outcome);
    switch (c.outcome) {
      case Outcome::Parsed:
        EXPECT_TRUE(r.Ok());
        EXPECT_EQ(r.Get("config"), c.config);
        EXPECT_EQ(r.rest, c.rest);
        EXPECT_EQ(r.ExitStatus(), 0);
        break;
      case Outcome::Help:
        EXPECT_EQ(r.ExitStatus(), 0);
        EXPECT_EQ(r.Diagnostic(), kUsage);
        break;
      // An error prints its message on a line of its own before the usage text and exits with 2;
      // help prints the usage alone and exits with 0.
      case Outcome::Error:
        EXPECT_EQ(r.ExitStatus(), 2);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.Diagnostic(), c.message + "\n" + kUsage);
        break;
    }
  }
}

// The options are declared in reverse order, so the expected text holds only if Usage sorts them.
// The empty default of alpha must print no "(default ...)" part, and the quotes and newline in
// zeta's default must come out escaped.
TEST(FlagUsage, OptionsSortedAndDefaultsQuoted) {
  flag::Parser parser("/usr/bin/blog server");
  parser.String("zeta", "say \"hi\"\n", "last option");
  parser.String("alpha", "", "first option");
  EXPECT_EQ(parser.Usage(),
            "Usage of /usr/bin/blog server:\n"
            "  -alpha string\n"
            "    \tfirst option\n"
            "  -zeta string\n"
            "    \tlast option (default \"say \\\"hi\\\"\\n\")\n");
  // An empty program name drops the " of " as well, and without options the heading stands alone.
  EXPECT_EQ(flag::Parser("").Usage(), "Usage:\n");
}

TEST(FlagQuote, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"("")"},
      {"../../config/.env", R"("../../config/.env")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"путь/к файлу", R"("путь/к файлу")"},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},  // U+1F600, a symbol: printed as is
      {"\xC2\xA0", R"("\u00a0")"},                   // no-break space is not printable
      {"\xC2\x85", R"("\u0085")"},
      {"\xEF\xBB\xBF", R"("\ufeff")"},
      {"\xEE\x80\x80", R"("\ue000")"},          // private use
      {"\xF0\x9D\x85\xB3", R"("\U0001d173")"},  // format character above the BMP
      {"\xFF", R"("\xff")"},
      {"a\xC0\xAF"
       "b",
       R"("a\xc0\xafb")"},                    // overlong encoding
      {"\xE2\x82", R"("\xe2\x82")"},          // truncated sequence
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},  // encoded surrogate
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(flag::Quote(in), want) << want;
}

}  // namespace
