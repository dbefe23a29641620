/*
 * Sets and reads a TCP socket's keep-alive switch and timing, converting between the caller's
 * milliseconds and the whole seconds of the socket options.
 */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "compat/netopts.h"

namespace compat {
namespace {
int WholeSeconds(uint32_t ms) {
  // Rounds up: 1500 gives 2499 / 1000 = 2. Zero becomes 1 because the kernel refuses a time of 0.
  return ms == 0 ? 1 : static_cast<int>((ms + 999) / 1000);
}
}  // namespace

bool SetKeepAlive(NativeSocket socket, const KeepAlive& keep_alive) {
  const int on = keep_alive.on ? 1 : 0;
  if (::setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) return false;
  if (!keep_alive.on) return true;
  const int idle = WholeSeconds(keep_alive.idle_ms);
  const int interval = WholeSeconds(keep_alive.interval_ms);
  // If a timing option fails, keep-alive is already on and stays on.
  return ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0 &&
         ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0;
}

bool GetKeepAlive(NativeSocket socket, KeepAlive* keep_alive) {
  int on = 0, idle = 0, interval = 0;
  socklen_t size = sizeof on;
  if (::getsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, &size) != 0) return false;
  size = sizeof idle;
  if (::getsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &size) != 0) return false;
  size = sizeof interval;
  if (::getsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &interval, &size) != 0) return false;
  // The result is written only after all three reads succeeded, so a failure leaves it untouched.
  keep_alive->on = on != 0;
  keep_alive->idle_ms = static_cast<uint32_t>(idle) * 1000;
  keep_alive->interval_ms = static_cast<uint32_t>(interval) * 1000;
  return true;
}

}  // namespace compat
