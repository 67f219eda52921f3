// Turns a request path into a safe path below the static root.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace http::static_files {

// Percent-decodes `raw` once and normalises it: "/" and "\" both separate
// segments, empty and "." segments vanish, ".." drops the segment before it and
// never climbs above the root. The result begins with "/" and has no trailing
// slash ("/" for the root itself). An escape that is not "%" plus two hex
// digits stays as it was. Returns nothing when the decoded path holds a NUL byte.
std::optional<std::string> NormaliseRequestPath(std::string_view raw);

}  // namespace http::static_files
