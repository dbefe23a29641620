#include "compat/callback_slot.h"

#include <chrono>
#include <thread>

namespace compat::callback_slot_detail {

Frame*& Frames() {
  static thread_local Frame* frames = nullptr;
  return frames;
}

void WaitUntilZero(const std::atomic<int>& count) {
  // Most calls in flight are a frame's worth of work: a few yields see them end. A callback that
  // blocks gets polled every half millisecond instead of a spinning core.
  for (int spin = 0; spin < 64; ++spin) {
    if (count.load() == 0) return;
    std::this_thread::yield();
  }
  while (count.load() != 0) std::this_thread::sleep_for(std::chrono::microseconds(500));
}

}  // namespace compat::callback_slot_detail
