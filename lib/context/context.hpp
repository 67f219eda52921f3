// What an operation that waits on other servers is told about the work it serves.
#pragma once

namespace context {

// Tells a long operation whether the work it serves has been called off, and
// whether the calling thread may wait at all: a network thread serves many
// connections, and a wait there would hold up every one of them.
class Context {
 public:
  virtual ~Context() = default;
  virtual bool Cancelled() const noexcept = 0;
  // False on a thread that must not wait on a database or mail server.
  virtual bool MayBlock() const noexcept = 0;
};

// A context that is never cancelled and may block: for start-up, tests and tools.
class Background final : public Context {
 public:
  bool Cancelled() const noexcept override { return false; }
  bool MayBlock() const noexcept override { return true; }
};

}  // namespace context
