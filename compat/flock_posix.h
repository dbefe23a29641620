#pragma once
// flock, retried when a signal interrupts it (the POSIX back ends of named_mutex.h and
// held_file.h).

#include <sys/file.h>

#include <cerrno>

namespace compat::detail {

inline int Flock(int fd, int op) {
  int rc = 0;
  do {
    rc = ::flock(fd, op);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace compat::detail
