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

}  // namespace corvel::test
