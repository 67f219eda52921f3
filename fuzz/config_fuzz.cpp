// Fuzzes the start-up settings: the command line (lib/flag through the
// server's own option set), the quoting of option defaults, and the settings
// file. Input: NUL-separated arguments, then "\0\0", then the file (all of it
// is the file when there is no "\0\0"). In the file, "\xFF\xFE" and a count
// byte n repeat the byte before them (n + 1) * 512 times, so that lines at
// the length limit are cheap to reach.
#include <stdlib.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.hpp"
#include "fuzz/decode.hpp"
#include "internal/services/env/env.hpp"
#include "lib/flag/flag.hpp"

namespace {

using fuzzing::Check;

// ReferenceLoad refuses a line of this length or more, so the longest accepted line has 65535
// bytes before its line feed.
constexpr std::size_t kLineLimit = 64 * 1024;

// Turns "a" followed by FF FE 01 into 1025 times "a": the byte already written plus 2 * 512 more.
// A count of 127 adds 65536 bytes, enough to reach the line limit with one marker. A marker with
// nothing before it, or with no count byte after it, is copied as ordinary bytes.
std::string Expand(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, 2) == "\xFF\xFE" && i + 2 < text.size() && !out.empty()) {
      out.append((static_cast<unsigned char>(text[i + 2]) + std::size_t{1}) * 512, out.back());
      // Together with the loop's own step this skips all three bytes of the marker.
      i += 2;
      continue;
    }
    out += text[i];
  }
  return out;
}

// Gives at least one part, since empty text yields one empty string, and keeps empty parts between
// or after separators.
std::vector<std::string> Split(std::string_view text) {
  std::vector<std::string> parts;
  for (;;) {
    const std::size_t nul = text.find('\0');
    parts.emplace_back(text.substr(0, nul));
    if (nul == std::string_view::npos) return parts;
    text.remove_prefix(nul + 1);
  }
}

// Go-style unquoting of flag::Quote's output; empty when it is not such a text.
std::optional<std::string> Unquote(std::string_view quoted) {
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
  const std::string_view body = quoted.substr(1, quoted.size() - 2);
  std::string out;
  // Reads exactly the given number of digits and accepts lower-case ones only, so upper-case hex
  // from Quote would fail the round trip. Digits that would run past the closing quote are refused
  // as well.
  auto hex = [&](std::size_t at, std::size_t digits, std::uint32_t& value) {
    if (at + digits > body.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
      const char c = body[i];
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (d < 0) return false;
      value = value * 16 + static_cast<std::uint32_t>(d);
    }
    return true;
  };
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    // A bare quote would end the text early, so it must have been escaped.
    if (c == '"') return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == body.size()) return std::nullopt;
    std::uint32_t value = 0;
    switch (body[i]) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case 'x':
        if (!hex(i + 1, 2, value)) return std::nullopt;
        // This form yields one raw byte, which lets ill-formed UTF-8 come back unchanged; the u
        // and U forms below yield a whole code point as UTF-8.
        out += static_cast<char>(value);
        i += 2;
        break;
      case 'u':
      case 'U': {
        const std::size_t digits = body[i] == 'u' ? 4 : 8;
        // The range is checked before the cast to ICU's signed character type. U8_APPEND then sets
        // its error flag for surrogates, so D800 is refused, while 0416 becomes the two bytes D0
        // 96.
        if (!hex(i + 1, digits, value) || value > 0x10FFFF) return std::nullopt;
        char bytes[4];
        std::int32_t length = 0;
        UBool error = false;
        U8_APPEND(bytes, length, 4, static_cast<UChar32>(value), error);
        if (error) return std::nullopt;
        out.append(bytes, static_cast<std::size_t>(length));
        i += digits;
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

void CheckQuote(std::string_view text) {
  const std::string quoted = flag::Quote(text);
  Check(Unquote(quoted) == std::string(text), "Quote's text unquotes to the original");
  for (char c : quoted) {
    Check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f,
          "a quoted text shows no control byte");
  }
  Check(fuzzing::IsUtf8(quoted), "a quoted text is well-formed UTF-8");
}

// Recomputes the config value from the arguments and compares it with the parser's result. The
// first element is the program name and must be present, because the options are taken from the
// second one on.
void CheckCommandLine(const std::vector<std::string>& args) {
  const flag::ParseResult result = env::ParseCommandLine(args);
  const std::vector<std::string> options(args.begin() + 1, args.end());
  switch (result.outcome) {
    case flag::ParseResult::Outcome::Parsed: {
      Check(result.values.size() == 1 && result.values.contains("config"), "one option, config");
      Check(result.rest.size() <= options.size(), "the rest is a part of the arguments");
      // How many arguments the parser consumed. For "-config x y" the rest is "y" and this is 3 -
      // 1 = 2; the check above keeps the subtraction from wrapping.
      const std::size_t stop = options.size() - result.rest.size();
      Check(std::equal(result.rest.begin(), result.rest.end(),
                       options.begin() + static_cast<std::ptrdiff_t>(stop)),
            "the rest is what follows the options");
      // The last config option before the stop decides; "-config X" takes the next argument.
      std::string expected = "../../config/.env";
      for (std::size_t i = 0; i < stop; ++i) {
        std::string_view arg = options[i];
        if (arg == "--") break;
        arg.remove_prefix(arg.starts_with("--") ? 2 : 1);
        Check(arg.starts_with("config"), "only config is accepted");
        if (arg == "config") {
          Check(i + 1 < stop, "-config takes the argument after it");
          // Stepping over the value keeps it from being read as an option: in "-config -- y" the
          // value is "--", not the end of the options.
          expected = options[++i];
        } else {
          // The argument begins with "config" and is longer than it, so index 6 exists. The value
          // starts at 7 and may hold further equals signs: "-config=a=b" gives "a=b".
          Check(arg[6] == '=', "-config=VALUE");
          expected = std::string(arg.substr(7));
        }
      }
      Check(result.Get("config") == expected, "the last config option decides");
      // After a "--" the rest may begin with a dash, so the check is skipped then. A lone "-" or
      // an empty argument also stops the parsing, hence the size test.
      if (!result.rest.empty() && (stop == 0 || options[stop - 1] != "--")) {
        const std::string& first = result.rest.front();
        Check(first.size() < 2 || first[0] != '-',
              "parsing stops at the first argument that is no option");
      }
      break;
    }
    case flag::ParseResult::Outcome::Help:
      Check(result.message.empty() && !result.usage.empty(), "help shows the usage alone");
      Check(result.ExitStatus() == 0, "help exits with 0");
      break;
    case flag::ParseResult::Outcome::Error:
      Check(!result.message.empty(), "an option error says what is wrong");
      Check(result.ExitStatus() == 2, "an option error exits with 2");
      Check(result.Diagnostic() == result.message + "\n" + result.usage, "message, then usage");
      break;
  }
  // A parsed result is exempt; help and errors must both carry the usage.
  Check(result.outcome == flag::ParseResult::Outcome::Parsed ||
            result.usage.find("-config string") != std::string::npos,
        "the usage names the option");
}

// Unicode White_Space off both ends; an ill-formed sequence counts as no space.
std::string_view TrimSpace(std::string_view line) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(line.data());
  std::int32_t start = 0;
  std::int32_t end = static_cast<std::int32_t>(line.size());
  while (start < end) {
    std::int32_t next = start;
    UChar32 c;
    U8_NEXT(bytes, next, end, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = next;
  }
  while (end > start) {
    std::int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, start, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return line.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

// The file as the settings see it: key -> value after every line, or empty for a line too long.
std::optional<std::map<std::string, std::string>> ReferenceLoad(std::string_view file) {
  std::map<std::string, std::string> values;
  std::vector<std::string_view> lines;
  for (;;) {
    const std::size_t lf = file.find('\n');
    lines.push_back(file.substr(0, lf));
    if (lf == std::string_view::npos) break;
    file.remove_prefix(lf + 1);
  }
  // All lengths are checked before anything is parsed, so one long line fails the whole file, even
  // if it is a comment. A trailing carriage return still counts towards the length here.
  for (std::string_view line : lines) {
    if (line.size() >= kLineLimit) return std::nullopt;
  }
  for (std::string_view line : lines) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = TrimSpace(line);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view value = line.substr(eq + 1);
    // The value ends at a second equals sign, so "A=b=c" stores "b". Spaces around the first sign
    // stay: "A = 1" stores " 1" under the key "A ". Assigning through the index lets a later line
    // replace an earlier one.
    values[std::string(line.substr(0, eq))] = std::string(value.substr(0, value.find('=')));
  }
  return values;
}

// A missing key and an empty value look the same to the caller.
std::string Lookup(const std::map<std::string, std::string>& values, const std::string& key) {
  const auto it = values.find(key);
  return it == values.end() ? std::string() : it->second;
}

// The origin that SITE_URL's last value gives, or nothing when start-up must refuse it.
std::optional<std::string> ReferenceSiteURL(std::string value) {
  while (!value.empty() && value.back() == '/') value.pop_back();
  if (value.empty()) return std::string("https://") + BLOG_SITE_DOMAIN;
  for (char& c : value) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::string host;
  if (value.rfind("https://", 0) == 0) {
    host = value.substr(8);
  } else if (value.rfind("http://", 0) == 0) {
    host = value.substr(7);
  }
  // A leading colon means a port without a host.
  if (host.empty() || host.front() == ':') return std::nullopt;
  for (char c : host) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                         std::string_view(".-:[]").find(c) != std::string_view::npos;
    if (!allowed) return std::nullopt;
  }
  return value;
}

void CheckFile(const std::string& file) {
  // Made once per process and overwritten for each input; mkstemp replaces the X characters in
  // place, so pattern then holds the real name.
  static const std::string path = [] {
    std::string pattern =
        std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/fuzz-env-XXXXXX";
    const int fd = mkstemp(pattern.data());
    Check(fd >= 0, "a temporary file");
    ::close(fd);
    return pattern;
  }();
  // The stream is a temporary destroyed at the end of this statement, which flushes and closes the
  // file before Load reads it.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << file;
  const auto loaded = env::Load(path);
  const auto expected = ReferenceLoad(file);
  // Comes before the SITE_URL check because a file with both faults must report the long line.
  if (!expected) {
    Check(!loaded && loaded.error().Message() == "read " + path + ": line too long",
          "a line over the limit fails the load");
    return;
  }
  const auto site = ReferenceSiteURL(Lookup(*expected, "SITE_URL"));
  if (!site) {
    // Only the start of the message is compared; the wording after the setting's name is free.
    Check(!loaded && loaded.error().Message().rfind(path + ": SITE_URL: ", 0) == 0,
          "a SITE_URL that is no http(s) origin fails the load");
    return;
  }
  Check(loaded.has_value(), "a file without an over-long line loads");
  Check(loaded.value()->GetSiteURL() == *site, "SITE_URL is the origin of its last value");
  const env::env& e = **loaded;
  const std::pair<const char*, const std::string&> fields[] = {
      {"APP_PORT", e.GetAppPort()},
      {"DB_HOST", e.GetDBHost()},
      {"DB_PORT", e.GetDBPort()},
      {"DB_NAME", e.GetDBName()},
      {"DB_USER", e.GetDBUser()},
      {"DB_PASSWORD", e.GetDBPassword()},
      {"SMTP_HOST", e.GetSMTPHost()},
      {"SMTP_PORT", e.GetSMTPPort()},
      {"SMTP_USER", e.GetSMTPUser()},
      {"SMTP_PASSWORD", e.GetSMTPPassword()},
      {"STATIC_VERSION", e.GetStaticVersion()},
      {"ADMIN_EMAIL", e.GetAdminEmail()},
      {"ADMIN_USER", e.GetAdminUser()},
      {"ADMIN_PASSWORD", e.GetAdminPassword()},
  };
  for (const auto& [key, value] : fields) {
    // Puts the setting's name into the failure message, since the expectation text is the same for
    // each field.
    const fuzzing::CheckScope scope(key);
    Check(value == Lookup(*expected, key), "the setting is the last line's value");
  }
  Check(e.IsGAEnabled() == (Lookup(*expected, "GA_ENABLED") == "true"),
        "GA_ENABLED is true only as \"true\"");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The explicit length is needed: built from the literal alone, the view would end at the first
  // NUL and be empty. The first such pair divides the input, so "-config", NUL, "x", NUL, NUL,
  // "A=1" gives two arguments and the file "A=1".
  const std::size_t split = input.find(std::string_view("\0\0", 2));
  std::vector<std::string> args{"app"};
  std::string_view file = input;
  if (split != std::string_view::npos) {
    for (std::string& arg : Split(input.substr(0, split))) args.push_back(std::move(arg));
    file = input.substr(split + 2);
  }
  CheckCommandLine(args);
  // Starts at 1 to leave out the fixed program name.
  for (std::size_t i = 1; i < args.size(); ++i) CheckQuote(args[i]);
  CheckFile(Expand(file));
  return 0;
}
