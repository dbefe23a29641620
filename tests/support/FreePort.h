#pragma once
// A loopback port nobody holds at the moment of the call (the system picks it), for peers a test
// starts or for a port where nothing listens. type: SOCK_STREAM or SOCK_DGRAM.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvel::test {

inline int FreeLoopbackPort(int type = SOCK_STREAM) {
  const int fd = socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  close(fd);
  return ok ? ntohs(a.sin_port) : 0;
}

// A socket of that type bound to a port of the system's choice on 127.0.0.1 (-1 when that
// failed), and the port in *port.
inline int BoundLoopbackSocket(int type, int* port) {
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

// A loopback TCP port where nothing listens and that nobody else can take while this object lives
// (bound, never listening): connects to it are refused at once.
class ClosedLoopbackPort {
 public:
  ClosedLoopbackPort() { fd_ = BoundLoopbackSocket(SOCK_STREAM, &port_); }
  ~ClosedLoopbackPort() {
    if (fd_ >= 0) close(fd_);
  }
  ClosedLoopbackPort(const ClosedLoopbackPort&) = delete;
  ClosedLoopbackPort& operator=(const ClosedLoopbackPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace corvel::test
