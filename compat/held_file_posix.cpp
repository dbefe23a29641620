#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compat/flock_posix.h"
#include "compat/held_file.h"
#include "compat/process.h"

namespace compat {
namespace {

constexpr char kHandedVariable[] = "CORVEL_HELD_FILE_FD";

bool SameFile(int a, int b) {
  struct stat sa {};
  struct stat sb {};
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The descriptor the program that started this one handed over, closed once this process holds
// the file by itself; the variable goes too, so a program started from here later sees none.
void CloseHandedDescriptor(int own) {
  const char* text = std::getenv(kHandedVariable);
  if (text == nullptr) return;
  char* end = nullptr;
  errno = 0;
  const long fd = std::strtol(text, &end, 10);
  const bool number = errno == 0 && end != text && *end == '\0' && fd > 2 && fd < 65536;
  ::unsetenv(kHandedVariable);
  // Only a descriptor of this very file: a number that means something else here is left alone.
  if (number && static_cast<int>(fd) != own && SameFile(static_cast<int>(fd), own)) ::close(static_cast<int>(fd));
}

}  // namespace

std::unique_ptr<HeldFile> HeldFile::Hold(const std::filesystem::path& file, std::string* error) {
  auto fail = [&](const std::string& step) -> std::unique_ptr<HeldFile> {
    if (error != nullptr) *error = step + " " + file.string() + ": " + std::strerror(errno);
    return nullptr;
  };
  std::error_code ec;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  // Close-on-exec: only a hand-over (HandTo) passes it on, never any other program started here.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return fail("open");
  if (detail::Flock(fd, LOCK_SH) != 0) {
    auto result = fail("lock");
    ::close(fd);
    return result;
  }
  CloseHandedDescriptor(fd);
  // The number of the newest holder, for whoever has to end it (a stale tail is cut off).
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::pwrite(fd, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size()))
    (void)::ftruncate(fd, static_cast<off_t>(pid.size()));
  return std::unique_ptr<HeldFile>(new HeldFile(file, fd));
}

bool HeldFile::Held(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;  // never made
  const bool held = detail::Flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // also drops the probing lock, if it was granted
  return held;
}

void HeldFile::HandTo(StartOptions& options) const {
  options.inherit_fds.push_back(fd_);
  ::setenv(kHandedVariable, std::to_string(fd_).c_str(), 1);
}

HeldFile::~HeldFile() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace compat
