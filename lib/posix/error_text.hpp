// The operating system's reason for an errno value, in the lower-case form
// operators know from other tools ("no such file or directory").
#pragma once

#include <cstring>
#include <string>

#include "lib/text/ascii.hpp"

namespace posix {

inline std::string ErrorText(int errorNumber) {
  char buffer[256];
  std::string reason = ::strerror_r(errorNumber, buffer, sizeof buffer);
  if (!reason.empty()) reason[0] = text::ToLower(reason[0]);
  return reason;
}

}  // namespace posix
