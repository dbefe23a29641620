#pragma once
// Bounded waits for tests: poll a condition every millisecond until it holds or time runs out.

#include <chrono>
#include <thread>

namespace corvel::test {

// True as soon as pred() is; false when it is still false after timeout.
template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace corvel::test
