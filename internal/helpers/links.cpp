// Percent-encoding for the links that leave the site: canonical addresses,
// feed and sitemap entries, pictures in page metadata.
#include "internal/helpers/links.hpp"

#include "lib/text/ascii.hpp"

namespace helpers {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

constexpr bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// What a path segment may carry besides unreserved characters (RFC 3986 pchar).
constexpr std::string_view kSegmentDelimiters = "!$&'()*+,;=:@";
// What a whole URL may carry besides those: the delimiters that keep their
// meaning, and "%" taken as the start of an escape that is already there.
constexpr std::string_view kUrlDelimiters = "/?#[]%";

bool IsSegmentChar(unsigned char c) {
  return IsUnreserved(c) || kSegmentDelimiters.find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsUrlChar(unsigned char c) {
  return IsSegmentChar(c) || kUrlDelimiters.find(static_cast<char>(c)) != std::string_view::npos;
}

void AppendEncoded(std::string& out, std::string_view text, bool (*keep)(unsigned char)) {
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (keep(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
}

// True when the link's first segment ends in ":", which names a scheme.
bool NamesScheme(std::string_view link) {
  const std::size_t end = link.find_first_of(":/?#");
  return end != std::string_view::npos && link[end] == ':';
}

}  // namespace

std::string PageLink(std::string_view siteURL, std::string_view prefix, std::string_view address) {
  std::string link;
  link.reserve(siteURL.size() + prefix.size() + address.size());
  link.append(siteURL).append(prefix);
  AppendEncoded(link, address, IsSegmentChar);
  return link;
}

std::string AbsoluteLink(std::string_view siteURL, std::string_view link) {
  std::string absolute;
  if (link.empty()) return absolute;
  if (text::StartsWithIgnoreCase(link, "https://") || text::StartsWithIgnoreCase(link, "http://")) {
    // Taken as written; only bytes a URL cannot carry are encoded.
  } else if (link.starts_with("//")) {
    absolute = "https:";
  } else if (NamesScheme(link)) {
    return absolute;
  } else {
    absolute.append(siteURL);
    if (!link.starts_with('/')) absolute.push_back('/');
  }
  AppendEncoded(absolute, link, IsUrlChar);
  return absolute;
}

}  // namespace helpers
