/*
 * Tries a TCP connection by starting a non-blocking connect, waiting until the socket is writable
 * and then asking how the attempt ended.
 */
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "compat/tcpconnect.h"

namespace compat {

int TestTcpConnect(uint32_t address, uint16_t port, int timeout_ms) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (fd < 0) return kConnectNoSocket;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  // Stored unconverted, so address must come in network byte order, while port comes in host
  // order.
  peer.sin_addr.s_addr = address;
  peer.sin_port = htons(port);
  int result = 0;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    if (errno != EINPROGRESS) {
      result = errno;
    } else {
      pollfd waiting{fd, POLLOUT, 0};
      int ready = 0;
      do {
        // A negative limit becomes 0, since poll would take it as no limit.
        ready = ::poll(&waiting, 1, timeout_ms < 0 ? 0 : timeout_ms);
      } while (ready < 0 && errno == EINTR);
      if (ready <= 0) {
        result = kConnectTimedOut;
      } else {
        int error = 0;
        socklen_t size = sizeof error;
        // Writable says that the attempt is over, not that it succeeded: SO_ERROR holds 0 or the
        // error, such as ECONNREFUSED.
        result = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 ? error : errno;
      }
    }
  }
  ::close(fd);
  return result;
}

}  // namespace compat
