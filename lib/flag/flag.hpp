// Command-line options with single-dash syntax: -name VALUE, -name=VALUE, and the same with two
// dashes.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace flag {

// What parsing the command line came to.
struct ParseResult {
  enum class Outcome { Parsed, Help, Error };

  Outcome outcome = Outcome::Parsed;
  // Every defined option with its value: the last one given, else its default.
  std::map<std::string, std::string, std::less<>> values;
  // The arguments after the point where parsing stopped.
  std::vector<std::string> rest;
  // For Error: the one-line message, without line end. Empty otherwise.
  std::string message;
  // The usage text; filled for Help and Error.
  std::string usage;

  bool Ok() const noexcept { return outcome == Outcome::Parsed; }
  // 0 after help, 2 after an option error, 0 when parsed.
  int ExitStatus() const noexcept { return outcome == Outcome::Error ? 2 : 0; }
  // The value of a defined option; empty for an unknown name.
  const std::string& Get(std::string_view name) const;
  // What goes to standard error for Help and Error: the message line (if any), then the usage.
  std::string Diagnostic() const;
};

// A set of string options. Define them, then parse; parsing never exits the process.
// Not thread-safe for definitions; Parse and Usage are const and may run concurrently.
class Parser {
 public:
  explicit Parser(std::string program) : program_(std::move(program)) {}

  // Defines a string option. A second definition of the same name replaces the first.
  void String(std::string name, std::string default_value, std::string description);

  // Parses the arguments that follow the program name. Stops at the first argument that is not
  // an option (a lone "-" is one) or after a lone "--". "-h"/"-help" (one or two dashes) ask for
  // help unless an option of that name is defined.
  ParseResult Parse(std::span<const std::string> args) const;

  // "Usage of PROGRAM:" ("Usage:" without a program name), then two lines per option sorted by
  // name.
  std::string Usage() const;

 private:
  struct Option {
    std::string default_value;
    std::string description;
  };

  ParseResult Failure(std::string message) const;

  std::string program_;
  std::map<std::string, Option, std::less<>> options_;
};

// Writes result.Diagnostic() to standard error in one go and ends the process with
// result.ExitStatus(). Only for Help and Error outcomes.
[[noreturn]] void Exit(const ParseResult& result);

// The text in double quotes with Go-style escapes: \" and \\, \a \b \f \n \r \t \v, other
// control and non-printable characters as \xHH, \uHHHH or \UHHHHHHHH, invalid UTF-8 bytes as \xHH.
std::string Quote(std::string_view text);

}  // namespace flag
