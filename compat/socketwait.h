#pragma once
// Waiting for a socket to become ready, with a time limit.

#include "compat/netopts.h"

namespace compat {

// Waits until the socket can be written: 1 ready, 0 timed out, -1 error (errno set). A negative
// timeout_ms waits without limit.
int WaitSocketWritable(NativeSocket socket, int timeout_ms);
// The same for bytes to read (or the peer's close).
int WaitSocketReadable(NativeSocket socket, int timeout_ms);

}  // namespace compat
