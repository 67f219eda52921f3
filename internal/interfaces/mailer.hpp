// Sends one plain-text notification mail.
#pragma once

#include <string>

#include "lib/error/error.hpp"

namespace interfaces {

class IMailer {
 public:
  virtual ~IMailer() = default;
  // Blocks until the exchange with the mail server ends. Succeeds without
  // sending when mail is not configured.
  virtual error::Result<void> Send(const std::string& to, const std::string& subject,
                                   const std::string& text) const = 0;
  // False when mail is not configured, so Send would send nothing; a
  // notifier then leaves its trace elsewhere (the log).
  virtual bool IsEnabled() const noexcept { return true; }
};

}  // namespace interfaces
