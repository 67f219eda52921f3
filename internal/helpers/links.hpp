// Absolute addresses of the site's pages and files, built from the configured origin.
#pragma once

#include <string>
#include <string_view>

namespace helpers {

// `siteURL` + `prefix` (such as "/article/") + `address` as one path segment:
// letters as stored (another spelling is answered with a redirect to this
// one), and every byte that a segment cannot carry as it is percent-encoded
// ("/", "?", "#" included).
std::string PageLink(std::string_view siteURL, std::string_view prefix, std::string_view address);

// A link as written in a record (an article's picture) made absolute: an http
// or https address stays, "//host/..." gets "https:", any other text is a path
// on the site. Bytes a URL cannot carry are percent-encoded. Empty for an empty
// link and for one that names another scheme ("javascript:", "data:").
std::string AbsoluteLink(std::string_view siteURL, std::string_view link);

}  // namespace helpers
