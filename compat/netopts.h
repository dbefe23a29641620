#pragma once
// Socket options that differ between systems: keep-alive timing. The values are given in
// milliseconds, as the Windows keep-alive control request takes them; where the system counts in
// whole seconds they are rounded up to at least one second (500 ms becomes 1 s).

#include <cstdint>

namespace compat {

// The system's socket descriptor (a file descriptor here).
using NativeSocket = int;

struct KeepAlive {
  bool on = false;
  uint32_t idle_ms = 0;      // quiet time before the first probe
  uint32_t interval_ms = 0;  // time between unanswered probes
};

// Switches keep-alive on or off with its timing; false (errno set) when the system refuses.
bool SetKeepAlive(NativeSocket socket, const KeepAlive& keep_alive);

// The keep-alive state as the system holds it (after its rounding).
bool GetKeepAlive(NativeSocket socket, KeepAlive* keep_alive);

}  // namespace compat
