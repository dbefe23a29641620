#include "compat/rawfile.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace compat {

int CreateRawFile(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR | O_CLOEXEC, 0644);
}

int CreateNewRawFile(const std::filesystem::path& path, std::filesystem::perms mode) {
  return ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, static_cast<mode_t>(mode));
}

bool WriteRawFile(int file, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(file, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

int64_t RawFileSize(int file) {
  struct stat st {};
  return ::fstat(file, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

bool TruncateRawFile(int file, uint64_t size) {
  return ::ftruncate(file, static_cast<off_t>(size)) == 0;
}

void CloseRawFile(int file) {
  if (file != kNoFile) ::close(file);
}

int RawFileOf(std::FILE* stream) {
  return stream != nullptr ? ::fileno(stream) : kNoFile;
}

bool RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec) {
  ec.clear();
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  ec.assign(errno, std::generic_category());
  return false;
}

int64_t FileModifiedMs(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

}  // namespace compat
