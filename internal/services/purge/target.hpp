// Where a purge goes: the host and port of one shared cache in front of the site.
#pragma once

#include <string>
#include <string_view>

#include "lib/error/error.hpp"

namespace purge {

struct Target {
  std::string host;
  std::string port;
};

// Reads "http://host[:port][/]" (port 80 when absent; letters of the scheme in
// any case). Anything else, https, a path or a user included, fails with a
// message naming the text: a purge is plain HTTP to a cache on the same network.
error::Result<Target> ParseTarget(std::string_view url);

}  // namespace purge
