// The site's domain as the build gives it.
#include "internal/server/site.hpp"

#ifndef BLOG_SITE_DOMAIN
#error "BLOG_SITE_DOMAIN (the site's domain) is set by internal/CMakeLists.txt"
#endif

namespace site {

std::string_view Domain() { return BLOG_SITE_DOMAIN; }

}  // namespace site
