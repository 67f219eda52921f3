// Command line and configuration file of the server.
#include "internal/services/env/env.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>

#include "internal/server/site.hpp"
#include "internal/services/purge/target.hpp"
#include "lib/http/trusted_proxies.hpp"
#include "lib/posix/descriptor.hpp"
#include "lib/posix/error_text.hpp"
#include "lib/text/ascii.hpp"
#include "lib/text/utf8.hpp"

namespace env {
namespace {

// Finds the settings file through the command line and turns its KEY=value lines into a checked,
// unchanging env object. Load reads the file in chunks, cuts it into lines and lets a local
// function store each value, a later line replacing an earlier one with the same key. Values that
// need checking are judged only after the last line, so only their final text counts. The first
// failure ends the load with a message, and no partly filled settings are returned.
constexpr char kConfigOption[] = "config";
constexpr char kConfigDefault[] = "../../config/.env";
constexpr char kConfigDescription[] = "path to .env config";

// Longest line, counting its line feed.
constexpr size_t kMaxLine = 64 * 1024;

// Unicode White_Space at both ends. Only the ends are decoded; an ill-formed byte stops the trim.
std::string_view TrimSpace(std::string_view line) {
  std::size_t start = 0;
  std::size_t end = line.size();
  while (start < end) {
    // Decoding moves next past the code point, while start follows only once that proved to be
    // white space. A line of nothing but blanks ends with start equal to end, which skips the
    // second loop and gives an empty view.
    std::size_t next = start;
    if (!text::IsWhiteSpace(text::NextCodePoint(line.substr(0, end), next))) break;
    start = next;
  }
  while (end > start) {
    std::size_t previous = end;
    if (!text::IsWhiteSpace(text::PreviousCodePoint(line, start, previous))) break;
    end = previous;
  }
  return line.substr(start, end - start);
}

using Field = std::string Settings::*;

// SITE_URL as links are built from it: lower case, without trailing slashes,
// "https://" and the build's domain when absent. Every link appends a path to
// it, so only a scheme, a host and an optional port are accepted: a path,
// query, user or blank here would end up inside every link.
bool IsHostChar(char c) {
  // Capitals are missing because SiteOrigin lowers them before this check. Brackets and colons let
  // an IPv6 host with a port through, such as [::1]:8080.
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':' ||
         c == '[' || c == ']';
}

error::Result<std::string> SiteOrigin(std::string_view value) {
  while (!value.empty() && value.back() == '/') value.remove_suffix(1);
  // Reached for a missing or empty value and also for one made of slashes alone.
  if (value.empty()) return std::string("https://").append(site::Domain());
  std::string origin;
  for (char c : value) {
    // Lowers ASCII letters only and independently of the locale; other bytes pass unchanged and
    // are refused by IsHostChar below.
    origin.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  std::string_view host = origin;
  if (host.starts_with("https://")) {
    host.remove_prefix(8);
  } else if (host.starts_with("http://")) {
    host.remove_prefix(7);
  } else {
    host = {};
  }
  const bool plain =
      !host.empty() && host.front() != ':' && std::all_of(host.begin(), host.end(), IsHostChar);
  if (!plain) {
    return error::Fail(
        "SITE_URL: want the site's public origin such as https://example.org "
        "(scheme, host in ASCII, optional port), got \"" +
        std::string(value) + "\"");
  }
  return origin;
}

using NumberField = std::uint32_t Settings::*;

// A whole number of at most nine digits; empty keeps the default.
error::Result<void> ReadNumber(std::string_view key, std::string_view value, std::string_view unit,
                               Settings& settings, NumberField field) {
  // Returns before touching the field, so the initialiser in Settings stays in force.
  if (value.empty()) return {};
  std::uint32_t number = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
  // Nine digits reach 999,999,999 at most, which fits 32 bits. The length limit also refuses
  // "0000000030", and the end check refuses "30s", where parsing stops at the "s". A sign is
  // refused as well, since from_chars takes none for an unsigned type but a minus, which it does
  // not accept there.
  if (value.size() > 9 || ec != std::errc() || end != value.data() + value.size()) {
    return error::Fail(std::string(key) + ": want a whole number of " + std::string(unit) +
                       " (0 switches it off), got \"" + std::string(value) + "\"");
  }
  settings.*field = number;
  return {};
}

// A byte count in decimal digits; nothing for anything else.
std::optional<std::size_t> ByteCount(std::string_view value) {
  std::size_t bytes = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), bytes);
  // The end check refuses trailing text such as "64M", and the error code refuses a number too
  // large for size_t.
  if (value.empty() || ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return bytes;
}

error::Result<std::vector<std::string>> PurgeURLs(std::string_view value) {
  std::vector<std::string> urls;
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    // Without a comma the position is npos, and substr then takes all that is left.
    const std::string_view url = text::TrimBlanks(value.substr(0, comma));
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    // Skips empty items, so a trailing comma or ",," is no error.
    if (url.empty()) continue;
    // The parsed target serves only as a check; the list keeps the trimmed text.
    if (auto target = purge::ParseTarget(url); !target) return error::Fail(target.error());
    urls.emplace_back(url);
  }
  return urls;
}

}  // namespace

void DefineConfigOption(flag::Parser& parser) {
  parser.String(kConfigOption, kConfigDefault, kConfigDescription);
}

const std::string& ConfigPath(const flag::ParseResult& options) {
  return options.Get(kConfigOption);
}

flag::ParseResult ParseCommandLine(const std::vector<std::string>& args) {
  flag::Parser parser(args.empty() ? std::string() : args.front());
  DefineConfigOption(parser);
  // Calling subspan(1) on an empty span is undefined, hence the test for empty arguments below.
  std::span<const std::string> options(args);
  return parser.Parse(options.empty() ? options : options.subspan(1));
}

error::Result<std::shared_ptr<env>> Load(const std::string& path) {
  // The stated size must equal the number of rows. A spare element would hold an empty name and a
  // null member pointer, and a line such as "=x" would match it.
  static constexpr std::array<std::pair<std::string_view, Field>, 17> kTextFields = {{
      {"APP_PORT", &Settings::appPort},
      {"DB_HOST", &Settings::dbHost},
      {"DB_PORT", &Settings::dbPort},
      {"DB_NAME", &Settings::dbName},
      {"DB_USER", &Settings::dbUser},
      {"DB_PASSWORD", &Settings::dbPassword},
      {"SMTP_HOST", &Settings::smtpHost},
      {"SMTP_PORT", &Settings::smtpPort},
      {"SMTP_USER", &Settings::smtpUser},
      {"SMTP_PASSWORD", &Settings::smtpPassword},
      {"STATIC_VERSION", &Settings::staticVersion},
      {"ADMIN_EMAIL", &Settings::adminEmail},
      {"ADMIN_USER", &Settings::adminUser},
      {"ADMIN_PASSWORD", &Settings::adminPassword},
      {"SITE_URL", &Settings::siteURL},
      {"ACCESS_LOG", &Settings::accessLog},
      {"TRUSTED_PROXIES", &Settings::trustedProxies},
  }};

  // The position of a row is also its index in numbers below, and the third element is the unit
  // named in error messages.
  static constexpr std::array<std::tuple<std::string_view, NumberField, std::string_view>, 3>
      kNumberFields = {{
          {"HTTP_READ_TIMEOUT", &Settings::httpReadTimeout, "seconds"},
          {"HTTP_IDLE_TIMEOUT", &Settings::httpIdleTimeout, "seconds"},
          {"HTTP_MAX_CONN_PER_IP", &Settings::httpMaxConnPerIP, "connections"},
      }};
  // Folders: an empty value keeps the default.
  static constexpr std::array<std::tuple<std::string_view, Field, std::string_view>, 4>
      kFolderFields = {{
          {"TEMPLATES_DIR", &Settings::templatesDir, kDefaultTemplatesDir},
          {"WEB_DIR", &Settings::webDir, kDefaultWebDir},
          {"HIGHLIGHT_DIR", &Settings::highlightDir, kDefaultHighlightDir},
          {"MEDIA_DIR", &Settings::mediaDir, kDefaultMediaDir},
      }};
  // Their last values, read once the file is done.
  std::array<std::string, kNumberFields.size()> numbers;

  Settings settings;
  std::string pageCacheBytes;
  std::string purgeURLs;
  auto apply = [&](std::string_view raw) {
    std::string_view line = TrimSpace(raw);
    // A "#" starts a comment only at the front of the line; after a value it is part of the value.
    if (line.empty() || line.front() == '#') return;
    size_t first = line.find('=');
    if (first == std::string_view::npos) return;
    // Blanks around the "=" are not trimmed: "DB_HOST = db" gives the key "DB_HOST " with a
    // trailing blank, which matches nothing and is ignored like an unknown key.
    std::string_view key = line.substr(0, first);
    std::string_view value = line.substr(first + 1);
    // A value ends at the next "=": the rest of the line is dropped.
    value = value.substr(0, value.find('='));
    if (key == "GA_ENABLED") {
      // Only the exact text "true" switches it on; "TRUE" or "1" switches it off, even after an
      // earlier "true".
      settings.gaEnabled = value == "true";
      return;
    }
    if (key == "PAGE_CACHE_BYTES") {
      pageCacheBytes = std::string(value);
      return;
    }
    if (key == "PURGE_URLS") {
      purgeURLs = std::string(value);
      return;
    }
    for (const auto& [name, field, fallback] : kFolderFields) {
      if (key == name) {
        // Writes the fallback explicitly, so an empty later line also undoes a folder set by an
        // earlier one.
        settings.*field = std::string(value.empty() ? fallback : value);
        return;
      }
    }
    for (const auto& [name, field] : kTextFields) {
      if (key == name) {
        settings.*field = std::string(value);
        return;
      }
    }
    for (std::size_t i = 0; i < kNumberFields.size(); ++i) {
      // Kept as text for now: a faulty number does no harm when a later line replaces it.
      if (key == std::get<0>(kNumberFields[i])) numbers[i] = std::string(value);
    }
  };

  // Opening a directory for reading succeeds, so that mistake shows only at the first read.
  posix::Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.Get() < 0) {
    // Copied at once, because building the message may itself change errno.
    const int open_error = errno;
    return error::Fail("open " + path + ": " + posix::ErrorText(open_error));
  }

  // pending holds the start of a line whose line feed has not been read yet.
  std::string pending;
  std::array<char, 16 * 1024> buffer;
  for (;;) {
    ssize_t n = ::read(file.Get(), buffer.data(), buffer.size());
    if (n < 0) {
      const int read_error = errno;
      // A signal interrupted the read before any data arrived, so it is simply repeated.
      if (read_error == EINTR) continue;
      return error::Fail("read " + path + ": " + posix::ErrorText(read_error));
    }
    if (n == 0) break;
    std::string_view chunk(buffer.data(), static_cast<size_t>(n));
    for (size_t newline; (newline = chunk.find('\n')) != std::string_view::npos;) {
      // The 1 counts the line feed: with 60,000 bytes pending, a line feed at offset 5,535 makes
      // exactly 65,536 and passes, while one at 5,536 is refused.
      if (pending.size() + newline + 1 > kMaxLine)
        return error::Fail("read " + path + ": line too long");
      std::string_view line = chunk.substr(0, newline);
      // A line that lies whole in the buffer is used in place; only one split across reads is
      // joined in pending first.
      if (!pending.empty()) {
        pending.append(line);
        line = pending;
      }
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      apply(line);
      // Has to follow apply, since line may still be a view into pending.
      pending.clear();
      chunk.remove_prefix(newline + 1);
    }
    // A line that fills the limit without its line feed can no longer fit, even as the last line.
    if (pending.size() + chunk.size() >= kMaxLine)
      return error::Fail("read " + path + ": line too long");
    pending.append(chunk);
  }
  // The last line may lack its line feed. The test also makes the call to back() below valid, as
  // pending then holds at least one byte.
  if (!pending.empty()) {
    std::string_view line = pending;
    if (line.back() == '\r') line.remove_suffix(1);
    apply(line);
  }
  // Runs for every number key, including those the file never named, whose empty text leaves the
  // default.
  for (std::size_t i = 0; i < kNumberFields.size(); ++i) {
    const auto& [key, field, unit] = kNumberFields[i];
    if (auto read = ReadNumber(key, numbers[i], unit, settings, field); !read) {
      return error::Fail(path + ": " + read.error().Message());
    }
  }
  // Runs even without a SITE_URL line, because the default address is made there and not in
  // Settings.
  auto origin = SiteOrigin(settings.siteURL);
  if (!origin) return error::Fail(path + ": " + origin.error().Message());
  settings.siteURL = std::move(*origin);
  // An empty value must be caught here, as ByteCount would refuse it instead of keeping the
  // default.
  if (!pageCacheBytes.empty()) {
    auto bytes = ByteCount(pageCacheBytes);
    if (!bytes) {
      return error::Fail(path + ": PAGE_CACHE_BYTES: want a number of bytes, got \"" +
                         pageCacheBytes + "\"");
    }
    settings.pageCacheBytes = *bytes;
  }
  auto purges = PurgeURLs(purgeURLs);
  if (!purges) return error::Fail(path + ": " + purges.error().Message());
  settings.purgeURLs = std::move(*purges);
  // Only the outcome matters here: the parsed list is dropped and the settings keep the text.
  if (auto proxies = http::TrustedProxies::Parse(settings.trustedProxies); !proxies) {
    return error::Fail(path + ": TRUSTED_PROXIES: " + proxies.error().Message());
  }
  return std::make_shared<env>(std::move(settings));
}

error::Result<std::shared_ptr<interfaces::IEnv>> Init(std::vector<std::string> args) {
  flag::ParseResult options = ParseCommandLine(args);
  if (!options.Ok()) flag::Exit(options);
  auto settings = Load(ConfigPath(options));
  if (!settings) return error::Fail(std::move(settings.error()));
  return std::shared_ptr<interfaces::IEnv>(std::move(*settings));
}

}  // namespace env
