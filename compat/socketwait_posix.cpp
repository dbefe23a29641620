/*
 * Waits on one socket with poll, for either direction, in one shared loop. The limit becomes a
 * deadline on the steady clock, so a wait restarted after a signal gets the time that is left, not
 * the whole limit again.
 */
#include <poll.h>

#include <cerrno>
#include <chrono>

#include "compat/socketwait.h"

namespace compat {

namespace {

int WaitSocket(NativeSocket socket, short events, int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    int wait_ms = -1;
    if (timeout_ms >= 0) {
      // Rounded up: 0.4 ms left waits 1 ms, where rounding down would time out before the
      // deadline.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait_ms = left < 0 ? 0 : static_cast<int>(left);
    }
    pollfd waiting{socket, events, 0};
    const int ready = ::poll(&waiting, 1, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    // poll counts a descriptor that is not open as ready; without this check the result would be
    // 1.
    if (ready > 0 && (waiting.revents & POLLNVAL) != 0) {
      errno = EBADF;
      return -1;
    }
    return ready < 0 ? -1 : (ready > 0 ? 1 : 0);
  }
}

}  // namespace

int WaitSocketWritable(NativeSocket socket, int timeout_ms) {
  return WaitSocket(socket, POLLOUT, timeout_ms);
}

int WaitSocketReadable(NativeSocket socket, int timeout_ms) {
  return WaitSocket(socket, POLLIN, timeout_ms);
}

}  // namespace compat
