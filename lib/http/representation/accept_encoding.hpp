// Which content codings a request accepts, read from its Accept-Encoding header.
#pragma once

#include <string_view>

#include "lib/http/representation/coding.hpp"

namespace http::representation {

// The codings a client allows: a coding is allowed when its q-value is above 0.
class AcceptedCodings {
 public:
  bool Allows(Coding coding) const noexcept {
    return (allowed_ >> static_cast<unsigned>(coding)) & 1u;
  }
  void Set(Coding coding, bool allowed) noexcept {
    const unsigned bit = 1u << static_cast<unsigned>(coding);
    allowed_ = allowed ? (allowed_ | bit) : (allowed_ & ~bit);
  }

 private:
  unsigned allowed_ = 0;
};

// Reads an Accept-Encoding value (RFC 9110, 12.5.3) without allocating. A coding
// listed by name (letter case aside; "x-gzip" is gzip) takes its own q-value,
// otherwise that of "*" when listed; identity not covered by either stays
// allowed. A q-value that is not a number from 0 to 1 counts as 1, and
// parameters other than q are ignored. `present` false (no header at all) or
// an empty value allow identity only.
AcceptedCodings ReadAcceptEncoding(std::string_view header, bool present) noexcept;

}  // namespace http::representation
