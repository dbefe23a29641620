#pragma once
// Reading and writing a connected stream socket that a library owns, between the library's own
// reads: a peek shows what stands in the receive queue and only the bytes asked for are taken, so
// the rest stays for the library. Also the ports of its ends, address literals and the machine's
// name.

#include <cstddef>
#include <string>

#include "compat/netopts.h"

namespace compat {

// Up to n bytes as they stand in the receive queue, left there: their count, 0 once the peer
// closed, -1 when none are there yet, -2 on an error (errno set).
long PeekSocket(NativeSocket socket, void* buffer, size_t n);
// Takes n bytes off the socket, ones a peek showed are there; false on an error.
bool TakeFromSocket(NativeSocket socket, void* buffer, size_t n);
// Sends all of the bytes (no SIGPIPE on a closed connection); false on an error or a close.
bool SendToSocket(NativeSocket socket, const void* data, size_t n);
// The port of the socket's own end, and of its peer's; -1 where there is none (no connected
// TCP socket).
int SocketLocalPort(NativeSocket socket);
int SocketPeerPort(NativeSocket socket);
// Whether text is an IPv4 or an IPv6 address (*v6 tells which).
bool ParseIPAddress(const std::string& text, bool* v6);
// The machine's host name; empty when it has none.
std::string HostName();

}  // namespace compat
