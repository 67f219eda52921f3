// Option parsing, usage text and quoting for lib/flag.
#include "lib/flag/flag.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "lib/text/utf8.hpp"

namespace flag {
namespace {

// Appends exactly `digits` hex digits, highest first, padded with zeros. For 0x200b and 4 digits
// the shifts are 12, 8, 4 and 0, giving "200b"; bits above the requested digits are dropped.
void AppendHex(std::string& out, uint32_t value, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

// Writes all of text to standard error, retrying partial writes.
void WriteStderr(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    // Gives up silently, as standard error is where a failure would have been reported.
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

const std::string& ParseResult::Get(std::string_view name) const {
  // Static, so the reference returned for an unknown name stays valid. A reference to a found
  // value lives only as long as this result.
  static const std::string kEmpty;
  auto it = values.find(name);
  return it == values.end() ? kEmpty : it->second;
}

std::string ParseResult::Diagnostic() const {
  if (message.empty()) return usage;
  return message + "\n" + usage;
}

void Parser::String(std::string name, std::string default_value, std::string description) {
  options_.insert_or_assign(std::move(name),
                            Option{std::move(default_value), std::move(description)});
}

std::string Parser::Usage() const {
  std::string out = program_.empty() ? "Usage:\n" : "Usage of " + program_ + ":\n";
  for (const auto& [name, option] : options_) {
    out += "  -" + name + " string\n    \t" + option.description;
    // An empty default says nothing worth printing.
    if (!option.default_value.empty()) out += " (default " + Quote(option.default_value) + ")";
    out += "\n";
  }
  return out;
}

ParseResult Parser::Failure(std::string message) const {
  ParseResult result;
  result.outcome = ParseResult::Outcome::Error;
  result.message = std::move(message);
  result.usage = Usage();
  return result;
}

ParseResult Parser::Parse(std::span<const std::string> args) const {
  ParseResult result;
  // Starts from the defaults, so every defined option has an entry even when the arguments never
  // mention it.
  for (const auto& [name, option] : options_) result.values.emplace(name, option.default_value);

  size_t i = 0;
  while (i < args.size()) {
    std::string_view arg = args[i];
    // A lone "-", an empty string or a plain word ends the options and stays in `rest`, since `i`
    // has not moved past it.
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {
        // Steps over "--" itself, so it does not show up in `rest`.
        ++i;
        break;
      }
    }
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Failure("bad flag syntax: " + std::string(arg));
    }
    // From here `i` points at the argument that may serve as this option's value.
    ++i;

    bool has_value = false;
    std::string_view value;
    // Splits at the first '=', so "-a=b=c" gives "a" the value "b=c". "-a=" counts as a value that
    // is empty and does not consume the next argument.
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }

    auto option = options_.find(name);
    if (option == options_.end()) {
      // Reached only after the lookup failed, which is what lets a defined "h" or "help" take
      // precedence.
      if (name == "h" || name == "help") {
        ParseResult help;
        help.outcome = ParseResult::Outcome::Help;
        help.usage = Usage();
        return help;
      }
      return Failure("flag provided but not defined: -" + std::string(name));
    }
    // A string option always takes a value, even one that looks like an option.
    if (!has_value && i < args.size()) {
      value = args[i];
      has_value = true;
      ++i;
    }
    if (!has_value) return Failure("flag needs an argument: -" + std::string(name));
    // Overwrites the default or an earlier occurrence, so the last one wins.
    result.values.insert_or_assign(option->first, std::string(value));
  }
  result.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return result;
}

void Exit(const ParseResult& result) {
  WriteStderr(result.Diagnostic());
  // _Exit neither flushes stdio buffers nor runs destructors and atexit handlers, so pending
  // output of all open streams is flushed here first.
  std::fflush(nullptr);
  std::_Exit(result.ExitStatus());
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    // NextCodePoint moves `i` past what it read, so `start` is kept to copy the original bytes or
    // to go back to them.
    const std::size_t start = i;
    const text::CodePoint c = text::NextCodePoint(text, i);
    if (c < 0) {
      // Each byte of an ill-formed sequence is shown on its own.
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(text[start]), 2);
      // Resumes one byte after the start, however far the decoder went, so the following bytes are
      // examined afresh. A stray 0xff byte comes out as \xff.
      i = start + 1;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      continue;
    }
    if (text::IsPrintable(c)) {
      // Copies the source bytes unchanged, so printable non-ASCII text stays readable.
      out.append(text.substr(start, i - start));
      continue;
    }
    switch (c) {
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c < ' ' || c == 0x7F) {
          out += "\\x";
          AppendHex(out, static_cast<uint32_t>(c), 2);
        } else if (c < 0x10000) {
          out += "\\u";
          AppendHex(out, static_cast<uint32_t>(c), 4);
        } else {
          out += "\\U";
          AppendHex(out, static_cast<uint32_t>(c), 8);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace flag
