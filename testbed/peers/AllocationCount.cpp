#include "testbed/peers/AllocationCount.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<int64_t> g_news{0};
}  // namespace

// GCC takes the replaced operator delete's free() for a mismatch with operator new once both are
// inlined; they are the process's own pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  g_news.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace corvel::testbed {

int64_t AllocationCount() {
  return g_news.load(std::memory_order_relaxed);
}

}  // namespace corvel::testbed
