#pragma once
// Replacing a file only once its new content is complete: the bytes go to a temporary file in
// the same folder, are flushed to the disk, and the temporary file is renamed over the old one.
// A reader sees either the whole old file or the whole new one, never a part; a failed write
// leaves the old file as it was.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace compat {

// Writes bytes to path as described above. mode is the permission of a new file (an existing
// file keeps its own). Returns false on failure and names the failed step in *error.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes, std::string* error = nullptr,
                         std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                       std::filesystem::perms::owner_write |
                                                       std::filesystem::perms::group_read |
                                                       std::filesystem::perms::others_read);

// Creates path only when no file has that name (never over an existing one), with the permission
// mode exactly, writes all of bytes and flushes them to the disk. On failure nothing is left at
// path (but an existing file, which stays as it was) and *error names the failed step.
bool WriteNewFile(const std::filesystem::path& path, std::string_view bytes, std::string* error = nullptr,
                  std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                std::filesystem::perms::owner_write |
                                                std::filesystem::perms::group_read |
                                                std::filesystem::perms::others_read);

// Flushes an existing file's bytes (and its size) to the disk. False, with the reason in ec, when
// it cannot be opened or flushed.
bool SyncFile(const std::filesystem::path& path, std::error_code& ec);

// Removes the temporary files a writer of path that was killed mid-write left beside it
// (path + ".tmp<pid>.<n>" of a process that no longer runs); a live writer's are kept. The count
// removed.
int RemoveLeftTemporaries(const std::filesystem::path& path);

// Reads a whole file. False when it cannot be opened or read.
bool ReadWholeFile(const std::filesystem::path& path, std::string* bytes);

}  // namespace compat
