// The connections of one event loop that wait for their client, in the order they began to wait.
#pragma once

#include <chrono>
#include <cstddef>
#include <ctime>

namespace http::detail {

// A monotonic clock read from the vDSO without a system call, to a few
// milliseconds: time-outs of seconds need no more, and reading it costs
// nothing on the way of a request.
struct CoarseClock {
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<CoarseClock, duration>;
  static time_point now() noexcept {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return time_point(std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec));
  }
};

class ConnectionList;

// What a list holds: a connection with the time it began to wait. It is in at
// most one list at a time, and leaves it (Leave) when its wait ends.
class Waiting {
 public:
  Waiting() = default;
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;
  ~Waiting() { Leave(); }

  // Takes it out of its list; nothing when it is in none.
  void Leave() noexcept;
  CoarseClock::time_point Since() const noexcept { return since_; }
  bool Listed() const noexcept { return list_ != nullptr; }

 private:
  friend class ConnectionList;
  Waiting* previous_ = nullptr;
  Waiting* next_ = nullptr;
  ConnectionList* list_ = nullptr;
  CoarseClock::time_point since_{};
};

// A doubly linked list through the Waiting parts of the connections: adding,
// removing and taking the oldest are a few pointer writes, with no allocation.
// Used from its loop's thread only.
class ConnectionList {
 public:
  ConnectionList() = default;
  ConnectionList(const ConnectionList&) = delete;
  ConnectionList& operator=(const ConnectionList&) = delete;

  // Appends `item` (leaving any list it is in) as waiting since `since`.
  void PushBack(Waiting& item, CoarseClock::time_point since) noexcept {
    item.Leave();
    item.since_ = since;
    item.list_ = this;
    item.previous_ = last_;
    item.next_ = nullptr;
    (last_ != nullptr ? last_->next_ : first_) = &item;
    last_ = &item;
    ++size_;
  }
  // The one added first; nullptr when empty.
  Waiting* Front() const noexcept { return first_; }
  static Waiting* Next(const Waiting& item) noexcept { return item.next_; }
  std::size_t Size() const noexcept { return size_; }

 private:
  friend class Waiting;
  void Remove(Waiting& item) noexcept {
    (item.previous_ != nullptr ? item.previous_->next_ : first_) = item.next_;
    (item.next_ != nullptr ? item.next_->previous_ : last_) = item.previous_;
    item.previous_ = item.next_ = nullptr;
    item.list_ = nullptr;
    --size_;
  }

  Waiting* first_ = nullptr;
  Waiting* last_ = nullptr;
  std::size_t size_ = 0;
};

inline void Waiting::Leave() noexcept {
  if (list_ != nullptr) list_->Remove(*this);
}

}  // namespace http::detail
