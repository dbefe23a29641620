#pragma once
// Packvault.dll: archives of the configuration backup and of the update package.
//
// Format: a zip archive (deflate), entry names in UTF-8 with "/" between folders; regular files
// and folders only. Any whole zip archive (its central directory is read, so a cut one is refused)
// or tar archive (plain or gzip-compressed) holding such entries unpacks.
//
// Paths: every path argument is a zero-terminated ANSI (GB2312) path, as the callers pass it.
//
// Contracts (all entries are thread-safe for different archives, keep no state and never throw;
// a failure writes one trace line naming the step that failed):
// - CompressDir(folder, archive): packs the whole tree under folder (its files and sub-folders,
//   named relative to folder; symbolic links and other special files are left out). Returns the
//   number of files packed, or -1 when folder is not a folder or a file cannot be read.
// - CompressFile(pathList, listBytes, archive): pathList holds listBytes / 260 consecutive
//   260-byte slots, each a zero-terminated path of one file; each file is packed under its plain
//   name. Returns the number of files packed, or -1 when listBytes is not a positive multiple of
//   260, a slot is empty or has no terminator, a file cannot be read, or two files share a name.
// - DecompressFile(archive, folder): unpacks every entry into folder (made when missing) and
//   returns the number of files unpacked (0 for an archive holding none), or -1 on failure.
//   An archive is refused whole, with nothing in folder changed, when it is missing or damaged,
//   or when an entry would land outside folder: an absolute name, a ".." part, a symbolic or hard
//   link, a device, or a path through a symbolic link already in folder. The entries are first
//   unpacked complete into a hidden folder inside folder; only then is each renamed over its
//   place, so an existing file is replaced only by a complete new one. An archive whose files
//   come to more than ten times its own size (at least 64 MiB) is refused the same way.
// - DecompressFileBounded(archive, folder, maxBytes): DecompressFile with the bound the caller
//   gives: an archive whose files come to more than maxBytes together is refused ("unpacks past
//   N bytes"), nothing in folder changed; -1 for a negative bound.
//
// The archive file itself is written next to its final name and renamed into place once
// complete: a failed pack leaves an older archive of that name as it was.

#include <cstdint>

#include "compat/types.h"

extern "C" {

COMPAT_EXPORT int32_t COMPAT_STDCALL CompressDir(const char* folder, const char* archive);
COMPAT_EXPORT int32_t COMPAT_STDCALL CompressFile(const char* pathList, int32_t listBytes, const char* archive);
COMPAT_EXPORT int32_t COMPAT_STDCALL DecompressFile(const char* archive, const char* folder);
COMPAT_EXPORT int32_t COMPAT_STDCALL DecompressFileBounded(const char* archive, const char* folder, int64_t maxBytes);

}  // extern "C"
