#pragma once
// A wake-up counter: a 32-bit count that producers bump and a consumer waits on until it moves,
// with the members of std::atomic<uint32_t> that such a counter uses (load, fetch_add, ++, wait,
// notify_one, notify_all) and the same memory ordering.
//
// Why not std::atomic<uint32_t>::wait: the standard library spins before it sleeps and gives the
// processor away four times (sched_yield) on every wait that does not end at once. A thread that
// waits once a frame (a decoder, a recording thread) pays four task switches a frame on a busy
// machine for nothing. Here a wait goes to sleep in the kernel at once (a futex), and a notify
// makes a system call only while a thread is waiting.
//
// Thread-safe; waits may end without a change (a caller loops on its own condition, as with the
// standard wait).

#include <atomic>
#include <cstdint>

namespace compat {

class WakeCounter {
 public:
  constexpr WakeCounter(uint32_t value = 0) noexcept : value_(value) {}
  WakeCounter(const WakeCounter&) = delete;
  WakeCounter& operator=(const WakeCounter&) = delete;

  uint32_t load(std::memory_order order = std::memory_order_seq_cst) const noexcept { return value_.load(order); }
  uint32_t fetch_add(uint32_t n, std::memory_order order = std::memory_order_seq_cst) noexcept {
    return value_.fetch_add(n, order);
  }
  uint32_t operator++() noexcept { return fetch_add(1) + 1; }

  // Returns once the count differs from old (it may return without a change, never sleeps while
  // it differs).
  void wait(uint32_t old, std::memory_order order = std::memory_order_seq_cst) const noexcept;
  void notify_one() noexcept { Wake(false); }
  void notify_all() noexcept { Wake(true); }

 private:
  void Wake(bool all) noexcept;
  std::atomic<uint32_t> value_;
  mutable std::atomic<uint32_t> waiters_{0};
};

}  // namespace compat
