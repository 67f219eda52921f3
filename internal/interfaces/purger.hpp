// Tells the shared caches in front of the site that its pages changed.
#pragma once

namespace interfaces {

class IPurger {
 public:
  virtual ~IPurger() = default;
  // Asks every cache in front to drop the site's pages. Returns at once: the
  // requests go out in the background. Safe from any thread.
  virtual void PurgeAll() = 0;
};

}  // namespace interfaces
