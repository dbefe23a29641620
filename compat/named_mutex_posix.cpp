#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "compat/named_mutex.h"
#include "compat/paths.h"

namespace compat {
namespace {

std::filesystem::path MutexFile(const std::string& name) {
  std::filesystem::path run = RuntimeDir();
  if (run.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(run / "mutex", ec);
  return run / "mutex" / (NameToFileName(name) + ".lock");
}

// flock, retried when a signal interrupts it.
int Flock(int fd, int op) {
  int rc = 0;
  do {
    rc = ::flock(fd, op);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

std::unique_ptr<NamedMutex> NamedMutex::Create(const std::string& name, std::string* error) {
  auto fail = [&](const std::string& step) -> std::unique_ptr<NamedMutex> {
    if (error != nullptr) *error = "named mutex \"" + name + "\": " + step + ": " + std::strerror(errno);
    return nullptr;
  };
  std::filesystem::path file = MutexFile(name);
  if (file.empty()) {
    errno = EACCES;
    return fail("no runtime folder");
  }
  // Close-on-exec: a program started from here must not keep the mutex alive.
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail("open " + file.string());
  if (Flock(fd, LOCK_SH) != 0) {
    auto result = fail("lock " + file.string());
    ::close(fd);
    return result;
  }
  return std::unique_ptr<NamedMutex>(new NamedMutex(name, fd));
}

bool NamedMutex::Exists(const std::string& name) {
  std::filesystem::path file = MutexFile(name);
  if (file.empty()) return false;
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;  // never made
  // Every holder has a shared lock: an exclusive one is refused exactly while any holder lives.
  bool held = Flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // also drops the probing lock, if it was granted
  return held;
}

NamedMutex::~NamedMutex() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace compat
