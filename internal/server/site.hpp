// Facts about the site that several parts of the blog state: kept here so they agree.
#pragma once

#include <string_view>

namespace site {

// The head title of every public page and of the error page, and the feed's title.
inline constexpr std::string_view kHeadTitle = "Пермалунь - статьи про PHP, Go, алгоритмы";

// The template the public pages and the error page are rendered in.
inline constexpr std::string_view kLayout = "_layout";

// The site's domain name, fixed when the program is built: it names the site in
// failure mails and makes the default public origin.
std::string_view Domain();

}  // namespace site
