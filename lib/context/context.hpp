// A cancellation signal handed to operations that wait on other servers.
#pragma once

namespace context {

// Tells a long operation whether the work it serves has been called off.
class Context {
 public:
  virtual ~Context() = default;
  virtual bool Cancelled() const noexcept = 0;
};

// A context that is never cancelled: for start-up, tests and tools.
class Background final : public Context {
 public:
  bool Cancelled() const noexcept override { return false; }
};

}  // namespace context
