/*
 * Blocks the three signals and takes them one at a time with sigwait on a thread of its own, which
 * calls the handlers. The mutex guards the handlers and both flags.
 */
#include "lib/service/signals.hpp"

#include <pthread.h>
#include <signal.h>

#include <utility>

namespace service {
namespace {

sigset_t Watched() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

// The signal's default action, now: the process ends as if never caught.
[[noreturn]] void EndWith(int signal) {
  ::signal(signal, SIG_DFL);
  // The signal is still blocked in this thread, so without unblocking it raise would only leave it
  // pending.
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

}  // namespace

SignalWatcher::SignalWatcher() {
  const sigset_t set = Watched();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Started after the mask is set, so the thread inherits it; sigwait needs its signals blocked.
  thread_ = std::thread([this] { Run(); });
}

SignalWatcher::~SignalWatcher() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  // Wakes the sigwait; the thread sees ending_ and returns.
  ::pthread_kill(thread_.native_handle(), SIGHUP);
  thread_.join();
}

void SignalWatcher::OnStop(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  onStop_ = std::move(handler);
}

void SignalWatcher::OnHangUp(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  onHangUp_ = std::move(handler);
}

void SignalWatcher::Run() {
  const sigset_t set = Watched();
  for (;;) {
    int signal = 0;
    if (::sigwait(&set, &signal) != 0) continue;
    std::function<void()> handler;
    {
      std::lock_guard lock(mutex_);
      // Tested before the kind of signal, or the destructor's SIGHUP would run the hang-up
      // handler.
      if (ending_) return;
      if (signal == SIGHUP) {
        handler = onHangUp_;
      } else {
        if (stopSeen_ || !onStop_) EndWith(signal);
        stopSeen_ = true;
        handler = onStop_;
      }
    }
    // Runs a copy outside the lock, so a handler may itself call OnStop or OnHangUp.
    if (handler) handler();
  }
}

}  // namespace service
