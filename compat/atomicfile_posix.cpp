/*
 * Writes, flushes and reads whole files with POSIX calls. WriteFileAtomically fills a temporary
 * file and renames it over the target, while WriteNewFile writes straight to a path it has just
 * created. Both pass their open descriptor to WriteWholeAndFlush, which closes it and removes the
 * file on failure. A temporary's name carries the process id, which RemoveLeftTemporaries reads
 * back to tell a dead writer's files from a live one's.
 */
#include "compat/atomicfile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "compat/rawfile.h"

namespace compat {
namespace {

// Reads errno, so it has to run before any other call, such as close or unlink, can change it.
void Fail(std::string* error, const std::string& step, const std::filesystem::path& path) {
  if (error != nullptr) *error = step + " " + path.string() + ": " + std::strerror(errno);
}

// Writes all of bytes to the open file, sets its permission exactly (open() applies the umask; a
// key file's 0600 must hold) and flushes it to the disk; the file is closed either way. On failure
// the file is removed and the failed step named.
bool WriteWholeAndFlush(int fd, const std::filesystem::path& file, std::string_view bytes, mode_t file_mode,
                        std::string* error) {
  ::fchmod(fd, file_mode);
  const char* step = nullptr;
  if (!WriteRawFile(fd, bytes.data(), bytes.size())) {
    step = "write";
  } else if (::fsync(fd) != 0) {
    step = "flush";
  }
  if (step != nullptr) Fail(error, step, file);
  ::close(fd);
  if (step != nullptr) ::unlink(file.c_str());
  return step == nullptr;
}

}  // namespace

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes, std::string* error,
                         std::filesystem::perms mode) {
  static std::atomic<unsigned> serial{0};  // two threads of one process never share a temp name
  std::filesystem::path temp = path;
  temp += ".tmp" + std::to_string(::getpid()) + "." + std::to_string(serial.fetch_add(1));
  mode_t file_mode = static_cast<mode_t>(mode);
  struct stat old_stat {};
  // The mask drops the file type and keeps the permission bits: 0100600 becomes 0600.
  if (::stat(path.c_str(), &old_stat) == 0) file_mode = old_stat.st_mode & 07777;
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, file_mode);
  if (fd < 0) {
    Fail(error, "create", temp);
    return false;
  }
  if (!WriteWholeAndFlush(fd, temp, bytes, file_mode, error)) return false;
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    Fail(error, "rename to", path);
    ::unlink(temp.c_str());
    return false;
  }
  // The rename itself reaches the disk with the folder's entry.
  std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // Flushing the folder is best effort: the new content is already in place, so a failure here
  // does not change the result.
  int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return true;
}

bool WriteNewFile(const std::filesystem::path& path, std::string_view bytes, std::string* error,
                  std::filesystem::perms mode) {
  const auto file_mode = static_cast<mode_t>(mode);
  // O_EXCL makes the check and the creation one step. The clean-up on failure can thus only remove
  // a file created here, never an existing one.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, file_mode);
  if (fd < 0) {
    Fail(error, errno == EEXIST ? "create (a file has the name already)" : "create", path);
    return false;
  }
  return WriteWholeAndFlush(fd, path, bytes, file_mode, error);
}

bool SyncFile(const std::filesystem::path& path, std::error_code& ec) {
  ec.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // errno is taken before close, which could overwrite it.
  if (fd < 0 || ::fdatasync(fd) != 0) ec.assign(errno, std::generic_category());
  if (fd >= 0) ::close(fd);
  return !ec;
}

int RemoveLeftTemporaries(const std::filesystem::path& path) {
  const std::string prefix = path.filename().string() + ".tmp";
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::error_code ec;
  std::vector<std::filesystem::path> left;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    // "<pid>.<n>", both decimal: nothing else is one of ours.
    const std::string rest = name.substr(prefix.size());
    const size_t dot = rest.find('.');
    if (dot == 0 || dot == std::string::npos || dot + 1 == rest.size() || dot > 9 ||
        rest.find_first_not_of("0123456789.") != std::string::npos || rest.find('.', dot + 1) != std::string::npos)
      continue;
    // At most nine digits get this far, so the number fits a 32-bit pid_t. For the path "rec", the
    // name "rec.tmp123.4" gives 123.
    const pid_t pid = static_cast<pid_t>(std::stol(rest.substr(0, dot)));
    // Another thread of this process may be writing its temporary right now.
    if (pid <= 0 || pid == ::getpid()) continue;
    // Signal 0 sends nothing and only tests for the process; EPERM means it exists but belongs to
    // another user.
    if (::kill(pid, 0) == 0 || errno == EPERM) continue;  // its writer still runs
    // Removal waits until the loop is over, so the folder does not change while it is being
    // listed.
    left.push_back(e.path());
  }
  int removed = 0;
  for (const auto& p : left) removed += std::filesystem::remove(p, ec) ? 1 : 0;
  return removed;
}

bool ReadWholeFile(const std::filesystem::path& path, std::string* bytes) {
  bytes->clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;  // a folder, or a read error
    if (n <= 0) break;
    bytes->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // A failed read returns no partial content.
  if (!ok) bytes->clear();
  return ok;
}

}  // namespace compat
