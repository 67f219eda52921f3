// The operating system's reason for an errno value, in the lower-case form
// operators know from other tools ("no such file or directory").
#pragma once

#include <cstring>
#include <string>

namespace posix {

inline std::string ErrorText(int errorNumber) {
  char buffer[256];
  std::string reason = ::strerror_r(errorNumber, buffer, sizeof buffer);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  return reason;
}

}  // namespace posix
