/*
 * Turns the text of a cache address into the host and port that the purge sender connects to. The
 * scheme, one trailing slash and forbidden characters are dealt with first, then the rest is split
 * at the colon before the port. Each rejection goes through one helper, so they share a message
 * quoting the whole input.
 */
#include "internal/services/purge/target.hpp"

#include <algorithm>

#include "lib/text/ascii.hpp"

namespace purge {

error::Result<Target> ParseTarget(std::string_view url) {
  auto refuse = [&] {
    return error::Fail("PURGE_URLS: want http://host[:port] of a cache in front, got \"" +
                       std::string(url) + "\"");
  };
  if (!text::StartsWithIgnoreCase(url, "http://")) return refuse();
  std::string_view rest = url.substr(7);
  if (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.empty() || rest.find_first_of("/?#@ \t") != std::string_view::npos) return refuse();
  Target target;
  std::size_t colon = rest.rfind(':');
  if (rest.front() == '[') {  // an IPv6 literal keeps its colons
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return refuse();
    // Searching from the bracket on skips the literal's own colons: "[::1]:6081" splits into "::1"
    // and "6081".
    colon = rest.find(':', close);
    target.host = std::string(rest.substr(1, close - 1));
  } else {
    target.host = std::string(rest.substr(0, colon));
  }
  target.port = colon == std::string_view::npos ? "80" : std::string(rest.substr(colon + 1));
  const bool digits = !target.port.empty() && target.port.size() <= 5 &&
                      std::all_of(target.port.begin(), target.port.end(),
                                  [](char c) { return c >= '0' && c <= '9'; });
  // At most five digits keeps stoi from overflowing, while "70000" passes that test and is caught
  // by the range check.
  if (target.host.empty() || !digits || std::stoi(target.port) > 65535) return refuse();
  return target;
}

}  // namespace purge
