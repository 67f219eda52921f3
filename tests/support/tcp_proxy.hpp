// A loopback TCP forwarder that a test can freeze or cut, to play a database
// that stops answering or goes away while the server runs.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// Forwards every connection made to Port() to `targetHost:targetPort`.
// Freeze() stops moving bytes in both directions (connections stay open, so the
// client just waits); Thaw() resumes. Cut() closes every forwarded connection and
// refuses new ones from then on. WaitHolding() tells when a frozen
// connection has bytes from the client waiting (a statement sent and not
// answered). Thread-safe.
class TcpProxy {
 public:
  TcpProxy(std::string targetHost, int targetPort);
  ~TcpProxy();
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;

  int Port() const { return port_; }
  void Freeze() { frozen_ = true; }
  void Thaw() {
    holding_ = false;
    frozen_ = false;
  }
  // Polls until a frozen connection holds bytes of its client; false after `timeout`.
  bool WaitHolding(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  void Cut() { cut_ = true; }

 private:
  void Accept();
  void Forward(int client, int server);

  std::string targetHost_;
  int targetPort_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> frozen_{false};
  std::atomic<bool> holding_{false};
  std::atomic<bool> cut_{false};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace testsupport
