#include "compat/rawfile.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>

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

bool CloseRawFile(int file) {
  if (file == kNoFile) return true;
  // No retry after EINTR: the descriptor is released either way on Linux.
  return ::close(file) == 0;
}

bool CreateNewFolder(const std::filesystem::path& path, std::filesystem::perms mode) {
  return ::mkdir(path.c_str(), static_cast<mode_t>(mode & std::filesystem::perms::mask)) == 0;
}

int RawFileOf(std::FILE* stream) {
  return stream != nullptr ? ::fileno(stream) : kNoFile;
}

namespace {

// The test switch (SetRenameFault): an error the file system is made to answer, or 0.
std::atomic<int> flag_fault{0};
std::atomic<int> link_fault{0};
// The test hook of the link-and-unlink road (SetRenameStepHook), copied out under its lock.
std::mutex step_hook_lock;
std::shared_ptr<const RenameStepHook> step_hook;  // guarded by step_hook_lock

void AtStep(RenameStep step, const std::filesystem::path& from, const std::filesystem::path& to) {
  std::shared_ptr<const RenameStepHook> hook;
  {
    std::lock_guard<std::mutex> g(step_hook_lock);
    hook = step_hook;
  }
  if (hook) (*hook)(step, from, to);
}

// The answers of a file system that takes no rename flags: NFS answers EINVAL for any flag, a
// FUSE server without RENAME2 ENOSYS (the kernel turns it into EINVAL), others EOPNOTSUPP.
bool FlagRefused(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

bool SameNode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The folder of a path ("." for a bare name).
std::filesystem::path FolderOf(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

// from and to are two names of one file, not one name spelt twice: a move by link and unlink that
// was cut short between its two steps, or an NFS link done whose answer was lost. A case-blind file system's one entry
// under two spellings has a single link and so is never taken for two.
bool TwoNamesOfOneFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  struct stat a {};
  struct stat b {};
  struct stat fa {};
  struct stat fb {};
  if (::lstat(from.c_str(), &a) != 0 || ::lstat(to.c_str(), &b) != 0) return false;
  if (!S_ISREG(a.st_mode) || !SameNode(a, b) || a.st_nlink < 2) return false;
  if (::stat(FolderOf(from).c_str(), &fa) != 0 || ::stat(FolderOf(to).c_str(), &fb) != 0) return false;
  return !(SameNode(fa, fb) && from.filename() == to.filename());
}

// The road where the flag is refused: a second name by a hard link, which fails when the name
// exists, then the old name removed. A file system that refuses hard links too (vfat, many FUSE
// servers: EPERM) leaves the file as it was with that error; there is no third road that could not
// replace a file created meanwhile.
bool LinkThenUnlink(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec) {
  const int refused = link_fault.load();
  AtStep(RenameStep::kBeforeLink, from, to);
  if (refused != 0 || ::link(from.c_str(), to.c_str()) != 0) {
    const int error = refused != 0 ? refused : errno;
    if (error == EEXIST && TwoNamesOfOneFile(from, to) && ::unlink(from.c_str()) == 0) return true;
    ec.assign(error, std::generic_category());
    return false;
  }
  AtStep(RenameStep::kLinked, from, to);
  if (::unlink(from.c_str()) == 0) {
    AtStep(RenameStep::kUnlinked, from, to);
    return true;
  }
  const int error = errno;
  // The old name stays: the new one goes again, so the file keeps one name.
  struct stat a {};
  struct stat b {};
  if (::lstat(from.c_str(), &a) == 0 && ::lstat(to.c_str(), &b) == 0 && SameNode(a, b)) ::unlink(to.c_str());
  ec.assign(error, std::generic_category());
  return false;
}

}  // namespace

void SetRenameFault(RenameFault fault) {
  flag_fault = fault.flag_error;
  link_fault = fault.link_error;
}

void SetRenameStepHook(RenameStepHook hook) {
  auto held = hook ? std::make_shared<const RenameStepHook>(std::move(hook)) : nullptr;
  std::lock_guard<std::mutex> g(step_hook_lock);
  step_hook = std::move(held);
}

bool RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec) {
  ec.clear();
  const int refused = flag_fault.load();
  if (refused == 0) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    const int error = errno;
    if (!FlagRefused(error)) {
      ec.assign(error, std::generic_category());
      return false;
    }
  } else if (!FlagRefused(refused)) {
    ec.assign(refused, std::generic_category());
    return false;
  }
  return LinkThenUnlink(from, to, ec);
}

int64_t FileModifiedMs(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

}  // namespace compat
