#pragma once
// A timed TCP connect test: can a connection to an IPv4 address and port be made within a time?
// The socket is closed again at once; nothing is sent.

#include <cstdint>

namespace compat {

// Results: 0 the connection was made; kConnectTimedOut no answer within timeout_ms (or the wait
// failed); kConnectNoSocket no socket could be made; a positive value: the system's error of the
// attempt (a refused connection shows at once as ECONNREFUSED).
inline constexpr int kConnectTimedOut = -2;
inline constexpr int kConnectNoSocket = -1;
int TestTcpConnect(uint32_t address, uint16_t port, int timeout_ms);

}  // namespace compat
