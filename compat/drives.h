#pragma once
// Drives as the system's interfaces know them: numbered like letters (A = 1, C = 3 ... Z = 26).
// The system's writable, real filesystems are the drives from 3 (C) on, in mount order, with the
// filesystem that holds the data home first; a drive's record folder is its mount point. Tests
// replace the whole list with folders of stated sizes (SetDriveOverride, or the CORVEL_DRIVES
// environment variable), so that space can be used up and drives can vanish on demand.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace compat {

// The system's drive types, with the numbers that drive records carry.
enum DriveType : uint8_t {
  DRIVE_UNKNOWN = 0,
  DRIVE_NO_ROOT_DIR = 1,
  DRIVE_REMOVABLE = 2,
  DRIVE_FIXED = 3,
  DRIVE_REMOTE = 4,
  DRIVE_CDROM = 5,
  DRIVE_RAMDISK = 6,
};

struct Drive {
  int number = 0;  // 3..26
  std::filesystem::path root;
  DriveType type = DRIVE_UNKNOWN;
};

struct DiskSpace {
  uint64_t total_bytes = 0;
  uint64_t free_bytes = 0;  // available to this user
};

// The drives present now, in drive order (the order their numbers were given).
std::vector<Drive> ListDrives();

// The drive's letter as text ("D:"); empty outside 1..26.
std::string DriveName(int number);

// The drive's record folder; empty when the drive is not known.
std::filesystem::path DriveRoot(int number);

// Size and free space of a drive; nullopt when the drive is not present (unmounted, removed
// folder, unknown number).
std::optional<DiskSpace> GetDiskFreeSpace(int number);

// The drive's type; DRIVE_NO_ROOT_DIR when it is not present.
DriveType GetDriveType(int number);

// A stand-in drive: the folder holds its files, total_bytes is its stated size, and its free
// space is the size less the bytes of the files under the folder (apparent sizes, so a sparse
// file of any length uses it up at once). It is present while the folder exists.
struct DriveOverride {
  int number = 0;  // 3..26
  std::filesystem::path folder;
  uint64_t total_bytes = 0;
  DriveType type = DRIVE_FIXED;
};

// Replaces the drive list with the given drives, for the whole process; an empty list means the
// system's drives. Without an override set in code, the CORVEL_DRIVES environment variable has
// the same effect: entries "D=/path:size_mb" or "D=/path:size_mb:type" (type as a number)
// separated by ';'. ClearDriveOverride drops the override and reads the variable again.
void SetDriveOverride(std::vector<DriveOverride> drives);

// A folder's mark for the desktop shell (on Windows a Desktop.ini with an icon and a tip, the
// file hidden and system, the folder read-only and system). This system's shells keep no such
// marks: nothing is written, and the result is true.
struct FolderMark {
  std::filesystem::path icon_file;
  int icon_index = 0;
  std::string info_tip;
  std::string icon_resource;
};
bool MarkFolder(const std::filesystem::path& folder, const FolderMark& mark);
void ClearDriveOverride();

}  // namespace compat
