/*
 * Keeps a named mutex as a shared flock on a file derived from its name: Create opens and locks
 * the file, the object owns the descriptor, and Exists asks whether the file is held.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "compat/flock_posix.h"
#include "compat/held_file.h"
#include "compat/named_mutex.h"
#include "compat/paths.h"

namespace compat {
namespace {

std::filesystem::path MutexFile(const std::string& name) {
  std::filesystem::path run = RuntimeDir();
  if (run.empty()) return {};
  // An error here is ignored: without the folder, the open in Create fails and reports it.
  std::error_code ec;
  std::filesystem::create_directories(run / "mutex", ec);
  return run / "mutex" / (NameToFileName(name) + ".lock");
}

}  // namespace

std::unique_ptr<NamedMutex> NamedMutex::Create(const std::string& name, std::string* error) {
  auto fail = [&](const std::string& step) -> std::unique_ptr<NamedMutex> {
    if (error != nullptr) *error = "named mutex \"" + name + "\": " + step + ": " + std::strerror(errno);
    return nullptr;
  };
  std::filesystem::path file = MutexFile(name);
  if (file.empty()) {
    // fail prints errno, which must therefore be set by hand here.
    errno = EACCES;
    return fail("no runtime folder");
  }
  // Close-on-exec: a program started from here must not keep the mutex alive.
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail("open " + file.string());
  if (detail::Flock(fd, LOCK_SH) != 0) {
    // The message is built before close, which could change errno.
    auto result = fail("lock " + file.string());
    ::close(fd);
    return result;
  }
  return std::unique_ptr<NamedMutex>(new NamedMutex(name, fd));
}

bool NamedMutex::Exists(const std::string& name) {
  // Every holder has a shared lock on the file: a held file's test.
  std::filesystem::path file = MutexFile(name);
  return !file.empty() && HeldFile::Held(file);
}

NamedMutex::~NamedMutex() {
  // Closing drops the lock; the file itself stays, so its presence alone proves nothing.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace compat
