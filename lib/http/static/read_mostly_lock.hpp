// A readers-writer lock split per thread, for data read on every request and written rarely.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <shared_mutex>

namespace http::static_files {

// Readers lock only the slot of their own thread, so readers on different
// threads never touch the same cache line; a writer locks every slot. Use it
// where reads vastly outnumber writes: a write costs one lock per slot. A
// writer takes all slots at once or none, and waits for a busy slot holding
// nothing: holding the slots before it while it waited (or while it lost its
// core) would hold up every reader of them, network threads included.
// Meets the standard SharedLockable/Lockable requirements (the try forms too), so std::shared_lock
// and std::unique_lock work with it.
class ReadMostlyLock {
 public:
  static constexpr std::size_t kSlots = 16;

  // The calling thread's slot, the same for its whole life: threads take the
  // slots in turn as they first lock one.
  static std::size_t ThreadSlot() noexcept {
    static std::atomic<std::size_t> next{0};
    thread_local const std::size_t slot = next.fetch_add(1, std::memory_order_relaxed) % kSlots;
    return slot;
  }

  void lock_shared() { Mine().lock_shared(); }
  void unlock_shared() { Mine().unlock_shared(); }
  void lock() {
    for (;;) {
      std::size_t busy = 0;
      while (busy < kSlots && slots_[busy].mutex.try_lock()) ++busy;
      if (busy == kSlots) return;
      for (std::size_t i = 0; i < busy; ++i) slots_[i].mutex.unlock();
      // Readers still enter the busy slot meanwhile (glibc's default
      // rwlock prefers them); once its present ones have left, all again.
      slots_[busy].mutex.lock();
      slots_[busy].mutex.unlock();
    }
  }
  void unlock() {
    for (Slot& slot : slots_) slot.mutex.unlock();
  }
  bool try_lock_shared() { return Mine().try_lock_shared(); }
  // Takes every slot or, when one is held, none.
  bool try_lock() {
    for (std::size_t i = 0; i < kSlots; ++i) {
      if (!slots_[i].mutex.try_lock()) {
        while (i-- > 0) slots_[i].mutex.unlock();
        return false;
      }
    }
    return true;
  }

 private:
  struct alignas(64) Slot {
    std::shared_mutex mutex;
  };

  // A thread keeps its slot for life, so lock and unlock find the same one.
  std::shared_mutex& Mine() noexcept { return slots_[ThreadSlot()].mutex; }

  std::array<Slot, kSlots> slots_;
};

}  // namespace http::static_files
