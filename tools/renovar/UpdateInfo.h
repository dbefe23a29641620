#pragma once
// updateInfo.xml, the file list of an update package.
//
// Every element child of the root element (whatever its name) is one entry, with the attributes
// FILENAME (a plain file name), DIRTYPE (0: the updater's folder is the base, other values the
// system folder compat names), DESTDIR (appended to the base; "\" and "/" separate folders),
// FILETIME (a date number, "," allowed as decimal mark; not used) and ISREGISTER (first letter T or
// Y true, F or N false, else false).
//
// Entries that would write outside their base refuse the whole list: a FILENAME that is empty,
// "." or "..", or holds a separator, and a DESTDIR with a ".." part or one that leads out of its
// base (through a symbolic link too).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace renovar {

struct TCopyInfo {
  std::string FileName;
  std::filesystem::path DestDir;  // base folder + DESTDIR
  bool IsRegister = false;
  double FileTime = 0;
  std::filesystem::path BackupDir;  // the mirror of DestDir under the backup folder, relative to it
};

enum class TUpdateInfoResult {
  kRead = 1,     // every entry is in the list
  kMissing = 2,  // no file
  kDamaged = 3,  // not XML, or no root element
  kUnsafe = 4,   // an entry would write outside its base; the list is left empty
};

// The base folders of the entries.
struct TInstallBases {
  std::filesystem::path AppDir;      // DIRTYPE 0: the updater's folder
  std::filesystem::path WindowsDir;  // other DIRTYPE values
};

// The entries of one updateInfo.xml text (GB2312 unless its declaration says UTF-8), appended to
// list. *error names the refused entry.
TUpdateInfoResult ParseUpdateInfo(std::string_view bytes, const TInstallBases& bases, std::vector<TCopyInfo>& list,
                                  std::string* error = nullptr);

}  // namespace renovar
