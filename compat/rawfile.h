#pragma once
// Files of the record path, written through a descriptor of their own: every write goes to the
// system at once (no library buffer for a kill to lose) and is whole or reported failed, so a
// record file holds exactly the blocks its writer was told went in.
//
// A descriptor is an int; kNoFile is none. The calls are safe from any thread; the order of one
// file's calls is its caller's (the stream path writes a file under the lock that closes it).
// Failures leave the reason in errno, as the callers' logs print it.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <system_error>

namespace compat {

constexpr int kNoFile = -1;

// Creates the file, or empties an existing one, for reading and writing (mode 0644; the
// descriptor is not inherited by child processes). kNoFile on failure.
int CreateRawFile(const std::filesystem::path& path);

// Creates the file only when no file has that name (with the permission mode, 0644 unless given,
// less the umask; not inherited); kNoFile when one has, or on failure. It never replaces a file.
int CreateNewRawFile(const std::filesystem::path& path,
                     std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                   std::filesystem::perms::owner_write |
                                                   std::filesystem::perms::group_read |
                                                   std::filesystem::perms::others_read);

// Writes all size bytes, going on after interrupted and partial writes; false when the file
// takes less (a full disk reports ENOSPC).
bool WriteRawFile(int file, const void* data, size_t size);

// The open file's size in bytes, or -1.
int64_t RawFileSize(int file);

// Cuts (or extends with zeros) the open file to size bytes.
bool TruncateRawFile(int file, uint64_t size);

// Closes the descriptor; kNoFile is ignored. False when the close reports an error (a write the
// file system took but could not complete, as NFS reports at the close).
bool CloseRawFile(int file);

// Makes the folder only when nothing has that name, with the permission mode (less the umask) from
// the start; false when it is there already or cannot be made.
bool CreateNewFolder(const std::filesystem::path& path, std::filesystem::perms mode);

// The descriptor under a stdio stream, for the calls above on a file written through stdio.
int RawFileOf(std::FILE* stream);

// Renames from to to, never replacing a file: an existing target fails with
// std::errc::file_exists and both files stay as they were. Where the file system refuses the
// rename's no-replace flag (NFS, FUSE servers without RENAME2, SMB), a file is moved by a hard
// link to the new name, which fails when the name exists, and the removal of the old one; a
// target that is already another name of the same file (such a move cut short, or an NFS link
// whose answer was lost) only loses the old name. Where hard links are refused as well (vfat,
// many FUSE servers: EPERM), the call fails with that error and the file keeps its name: never a
// replace in its place. On that road folders are not renamed.
bool RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

// For tests: the errors a file system that refuses the rename flag answers (flag_error: EINVAL as
// NFS, ENOSYS or EOPNOTSUPP; another error fails the rename with it) and, with link_error, hard
// links (EPERM as vfat). 0 leaves the system's own answer; SetRenameFault({}) returns to it. For
// the whole process.
struct RenameFault {
  int flag_error = 0;
  int link_error = 0;
};
void SetRenameFault(RenameFault fault);

// For tests: called on the link-and-unlink road with the step (0 before the link, 1 between the
// link and the unlink, 2 after the unlink) and the two names, on the renaming thread; a test ends
// the process there (a kill at that point) or holds the thread. An empty hook: none.
enum class RenameStep { kBeforeLink, kLinked, kUnlinked };
using RenameStepHook =
    std::function<void(RenameStep step, const std::filesystem::path& from, const std::filesystem::path& to)>;
void SetRenameStepHook(RenameStepHook hook);

// The file's last change in milliseconds since 1970 (UTC, the system clock), or -1.
int64_t FileModifiedMs(const std::filesystem::path& path);

}  // namespace compat
