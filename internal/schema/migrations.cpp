// Finding, ordering and reading migration files.
#include "internal/schema/migrations.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "lib/posix/descriptor.hpp"
#include "lib/posix/error_text.hpp"

namespace schema {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Only ASCII passes: each byte of a UTF-8 letter such as "ä" lies outside these ranges. The ranges
// are spelled out, so the locale has no say.
bool IsNameChar(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
}

// The number of a well-formed name, 0 for any other.
std::int64_t NumberOf(std::string_view name) {
  constexpr std::string_view kSuffix = ".sql";
  // The length is tested first, which keeps name[4] and the substr calls below in range. The
  // shortest name that passes has 10 characters, as in "0001_a.sql".
  if (name.size() < 5 + 1 + kSuffix.size() || !name.ends_with(kSuffix) || name[4] != '_') return 0;
  const std::string_view digits = name.substr(0, 4);
  const std::string_view rest = name.substr(5, name.size() - 5 - kSuffix.size());
  if (!std::all_of(digits.begin(), digits.end(), IsDigit) ||
      !std::all_of(rest.begin(), rest.end(), IsNameChar)) {
    return 0;
  }
  // "0012" goes through 0, 0, 1 and 12. "0000" ends at 0, the value for a malformed name, which is
  // why numbering starts at 0001.
  std::int64_t number = 0;
  for (char c : digits) number = number * 10 + (c - '0');
  return number;
}

error::Result<std::string> ReadWhole(const std::string& path) {
  // Takes the error number as an argument, so errno is read at the call, before building the
  // message can change it.
  auto failed = [&path](int errorNumber) {
    return error::Fail("read " + path + ": " + posix::ErrorText(errorNumber));
  };
  posix::Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.Get() < 0) return failed(errno);
  std::string text;
  std::array<char, 16 * 1024> buffer;
  for (;;) {
    const ssize_t n = ::read(file.Get(), buffer.data(), buffer.size());
    // A signal interrupted the read before any data came; it is tried again. This test must stay
    // ahead of the general one, which would report it as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errno);
    if (n == 0) return text;
    // Only the bytes just read are added: a read may fill less than the buffer, and the rest holds
    // older data.
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

}  // namespace

error::Result<std::vector<Migration>> OrderMigrations(const std::vector<std::string>& fileNames) {
  std::vector<Migration> migrations;
  for (const std::string& name : fileNames) {
    // "0003_c.sql.orig" is skipped here as well, since only the end of the name counts.
    if (!name.ends_with(".sql")) continue;
    const std::int64_t number = NumberOf(name);
    if (number == 0) {
      return error::Fail("migration " + name +
                         ": the name must be four digits from 0001, \"_\", a name of letters, "
                         "digits, \"_\" or \"-\", and \".sql\"");
    }
    migrations.push_back(Migration{number, name, {}});
  }
  // Four digits with leading zeros sort as text just as they do as numbers. Files with the same
  // number fall in order of their names, so the error below does not depend on the order of the
  // folder listing.
  std::sort(migrations.begin(), migrations.end(),
            [](const Migration& a, const Migration& b) { return a.file < b.file; });
  // All entries before i matched their position, so a smaller number here can only repeat the
  // previous one. Numbers 1, 1 fail at i = 1 as a duplicate, and 1, 3 fail there with 0002
  // missing. At i = 0 the expected number is 1 and no version is lower, so migrations[i - 1]
  // exists.
  for (std::size_t i = 0; i < migrations.size(); ++i) {
    const std::int64_t expected = static_cast<std::int64_t>(i) + 1;
    if (migrations[i].version == expected) continue;
    if (migrations[i].version < expected) {
      return error::Fail("migrations " + migrations[i - 1].file + " and " + migrations[i].file +
                         " have the same number");
    }
    return error::Fail(
        fmt::format("migration {:04} is missing before {}", expected, migrations[i].file));
  }
  return migrations;
}

error::Result<std::vector<Migration>> LoadMigrations(const std::string& dir) {
  std::error_code failure;
  std::vector<std::string> names;
  for (std::filesystem::directory_iterator it(dir, failure), end; !failure && it != end;
       it.increment(failure)) {
    names.push_back(it->path().filename().string());
  }
  // Covers a failure to open the folder and one while listing it; a partial list must not reach
  // OrderMigrations, where it could pass for a missing number.
  if (failure) return error::Fail("open " + dir + ": " + posix::ErrorText(failure.value()));
  auto migrations = OrderMigrations(names);
  if (!migrations) return migrations;
  // Texts are read only once all names are accepted, so a misnamed file is reported before any
  // file is opened.
  for (Migration& migration : *migrations) {
    auto text = ReadWhole(dir + "/" + migration.file);
    if (!text) return error::Fail(std::move(text.error()));
    migration.text = std::move(*text);
  }
  return migrations;
}

}  // namespace schema
