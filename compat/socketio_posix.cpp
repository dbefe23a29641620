/*
 * Wraps the recv, send and socket name calls so that callers get plain counts, flags and ports. A
 * read or send interrupted by a signal is started again, and the two transfers that must be
 * complete loop over partial results. The socket's blocking mode is never changed.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "compat/socketio.h"

namespace compat {

namespace {

int PortOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return -1;
}

}  // namespace

long PeekSocket(NativeSocket socket, void* buffer, size_t n) {
  for (;;) {
    // MSG_PEEK leaves the bytes queued for the next reader; MSG_DONTWAIT keeps this one call from
    // blocking even on a blocking socket.
    const ssize_t got = ::recv(socket, buffer, n, MSG_PEEK | MSG_DONTWAIT);
    if (got >= 0) return static_cast<long>(got);
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : -2;
  }
}

bool TakeFromSocket(NativeSocket socket, void* buffer, size_t n) {
  auto* at = static_cast<char*>(buffer);
  while (n > 0) {
    const ssize_t got = ::recv(socket, at, n, 0);
    if (got < 0 && errno == EINTR) continue;
    // 0 means the peer closed before n bytes came; what was read until then has already left the
    // queue. On a non-blocking socket an empty queue ends here too.
    if (got <= 0) return false;
    at += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool SendToSocket(NativeSocket socket, const void* data, size_t n) {
  const auto* at = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t sent = ::send(socket, at, n, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    at += sent;
    n -= static_cast<size_t>(sent);
  }
  return true;
}

int SocketLocalPort(NativeSocket socket) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  return ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) == 0 ? PortOf(address) : -1;
}

int SocketPeerPort(NativeSocket socket) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  return ::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &size) == 0 ? PortOf(address) : -1;
}

bool ParseIPAddress(const std::string& text, bool* v6) {
  // The 16 bytes of an in6_addr also have room for the 4 that inet_pton writes for AF_INET.
  in6_addr parsed{};
  *v6 = ::inet_pton(AF_INET6, text.c_str(), &parsed) == 1;
  return *v6 || ::inet_pton(AF_INET, text.c_str(), &parsed) == 1;
}

std::string HostName() {
  char name[256] = {};
  // The last byte is kept out of the size and stays zero, so a name that fills the other 255 is
  // still terminated.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace compat
