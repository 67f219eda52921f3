// A single pass over the header's items; nothing is copied.
#include "lib/http/representation/accept_encoding.hpp"

#include <optional>

#include "lib/text/ascii.hpp"

namespace http::representation {
namespace {

// The weight of "q=..." as thousandths, or nothing when it is not a valid
// q-value (then the item counts as weight 1).
std::optional<int> Weight(std::string_view value) {
  // Only a leading 0 or 1 can start a weight in range, so "2" and ".5" are refused here.
  if (value.empty() || (value[0] != '0' && value[0] != '1')) return std::nullopt;
  int thousandths = value[0] == '1' ? 1000 : 0;
  if (value.size() == 1) return thousandths;
  // At most three decimals fit in thousandths, so the longest form has five characters; a bare
  // "0." or "1." passes with no digits to add.
  if (value[1] != '.' || value.size() > 5) return std::nullopt;
  int scale = 100;
  for (char c : value.substr(2)) {
    if (c < '0' || c > '9') return std::nullopt;
    // After a leading 1 only zeros may follow, which keeps the result at 1000 or below. For "0.25"
    // the loop adds 200 and then 50, giving 250.
    if (thousandths == 1000 && c != '0') return std::nullopt;
    thousandths += (c - '0') * scale;
    scale /= 10;
  }
  return thousandths;
}

// The q-value of one item's parameters ("; q=0.5; foo=bar"), 1000 when none is given.
int ItemWeight(std::string_view parameters) {
  while (!parameters.empty()) {
    const std::size_t semicolon = parameters.find(';');
    std::string_view parameter = text::TrimBlanks(parameters.substr(0, semicolon));
    parameters =
        semicolon == std::string_view::npos ? std::string_view() : parameters.substr(semicolon + 1);
    if (parameter.size() >= 2 && text::ToLower(parameter[0]) == 'q') {
      std::string_view rest = text::TrimBlanks(parameter.substr(1));
      // A name that merely begins with q, as in "qs=1", leaves no "=" in front and is skipped; the
      // first real q decides.
      if (!rest.empty() && rest[0] == '=')
        return Weight(text::TrimBlanks(rest.substr(1))).value_or(1000);
    }
  }
  return 1000;
}

std::optional<Coding> CodingOf(std::string_view token) {
  if (text::EqualsIgnoreCase(token, "identity")) return Coding::Identity;
  if (text::EqualsIgnoreCase(token, "gzip") || text::EqualsIgnoreCase(token, "x-gzip")) {
    return Coding::Gzip;
  }
  if (text::EqualsIgnoreCase(token, "br")) return Coding::Brotli;
  if (text::EqualsIgnoreCase(token, "zstd")) return Coding::Zstd;
  return std::nullopt;
}

}  // namespace

AcceptedCodings ReadAcceptEncoding(std::string_view header, bool present) noexcept {
  constexpr int kUnset = -1;
  int named[4] = {kUnset, kUnset, kUnset, kUnset};
  int any = kUnset;
  if (present) {
    while (!header.empty()) {
      const std::size_t comma = header.find(',');
      const std::string_view item = header.substr(0, comma);
      header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
      const std::size_t semicolon = item.find(';');
      const std::string_view token = text::TrimBlanks(item.substr(0, semicolon));
      if (token.empty()) continue;
      const int weight =
          semicolon == std::string_view::npos ? 1000 : ItemWeight(item.substr(semicolon + 1));
      if (token == "*") {
        // The wildcard is kept apart until the whole list is read, so its position does not
        // matter: "*;q=0, gzip" still allows gzip.
        any = weight;
      } else if (auto coding = CodingOf(token)) {
        // The enumerator's value is the index, so it must stay below the array's four slots. A
        // coding listed twice keeps its last weight.
        named[static_cast<unsigned>(*coding)] = weight;
      }
    }
  }
  AcceptedCodings accepted;
  for (Coding coding : {Coding::Identity, Coding::Gzip, Coding::Brotli, Coding::Zstd}) {
    int weight = named[static_cast<unsigned>(coding)];
    if (weight == kUnset) weight = any;
    // Neither named nor covered by "*": "gzip" alone leaves identity at 1000 and Brotli at 0,
    // whereas "*;q=0" turns identity off too.
    if (weight == kUnset) weight = coding == Coding::Identity ? 1000 : 0;
    accepted.Set(coding, weight > 0);
  }
  return accepted;
}

}  // namespace http::representation
