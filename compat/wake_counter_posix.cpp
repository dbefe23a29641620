#include "compat/wake_counter.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

namespace compat {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "the kernel waits on the counter's own word");

namespace {

uint32_t* Word(const std::atomic<uint32_t>& value) {
  return reinterpret_cast<uint32_t*>(const_cast<std::atomic<uint32_t>*>(&value));
}

}  // namespace

void WakeCounter::wait(uint32_t old, std::memory_order order) const noexcept {
  // Counted as waiting before the count is read again: a producer bumps the count, then reads the
  // waiters (both sequentially consistent), so either it sees this waiter and wakes it, or this
  // read sees its bump. The kernel sleeps only while the word still holds old.
  waiters_.fetch_add(1, std::memory_order_seq_cst);
  if (value_.load(std::memory_order_seq_cst) == old)
    syscall(SYS_futex, Word(value_), FUTEX_WAIT_PRIVATE, old, nullptr, nullptr, 0);
  waiters_.fetch_sub(1, std::memory_order_relaxed);
  (void)value_.load(order);  // the caller's ordering for what it reads next
}

void WakeCounter::Wake(bool all) noexcept {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (waiters_.load(std::memory_order_seq_cst) == 0) return;
  syscall(SYS_futex, Word(value_), FUTEX_WAKE_PRIVATE, all ? INT_MAX : 1, nullptr, nullptr, 0);
}

}  // namespace compat
