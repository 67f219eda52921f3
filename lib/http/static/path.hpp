// Turns a request path into a safe path below the static root.
#pragma once

#include <string>
#include <string_view>

namespace http::static_files {

// Percent-decodes `raw` once into `out` and normalises it there: "/" and "\"
// both separate segments, empty and "." segments vanish, ".." drops the
// segment before it and never climbs above the root. The result begins with
// "/" and has no trailing slash ("/" for the root itself); no segment of it is
// "." or "..". An escape that is not "%" plus two hex digits stays as it was.
// Returns false when the decoded path holds a NUL byte (`out` is then
// unspecified). `out` keeps its capacity, so a reused buffer stops allocating.
bool NormaliseRequestPath(std::string_view raw, std::string& out);

}  // namespace http::static_files
