#pragma once
// The data home's layout: every file and folder the client keeps in its data home, named once.
// A writer and its reader both take their path from here, so they cannot disagree about where a
// file lies. The installed list of the configuration backup (Cfgvault.dll) is made at build time
// from the rows marked for it, in their order (a folder item's archive is named by its position
// in that list). A file that an older client kept elsewhere (the row's Former name) is moved to
// its place once, by SettleHomeLayout at start, before any reader looks for it.
//
// Names are relative to the data home, with "/" between folders; a name without an extension is
// a folder. No state beyond the constant table; any thread.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace corvel {

enum class THomeFile : uint8_t {
  Settings = 1,  // the settings file, named after the program ("Corvel.xml")
  DevData,       // the device tree
  Users,
  Roles,
  CameraGroup,
  RecordTask,  // the record plan
  RecordInfo,  // the record file lengths and the record disks
  AlarmDef,    // the alarm tasks
  Map,         // the e-map folder (map.dat, MapInfo.ini, its pictures)
  DataFolder,  // the folder "data" of the files above and below
  Desktop,
  PTZ,  // the preset names
  PtzCruise,
  FTPInfo,       // the FTP upload queue
  VideoIndex,    // fiData2.idx
  PictureIndex,  // piData2.idx
  AlarmIndex,    // aiData2.idx
  LogFolder,     // logdata
  WorkFolder,    // temp: the backup's working folder
  ImportStage,   // import: a backup staged for the next start
  TextLog,       // rslog: the index and recorder text log
  PlayCache,     // the players' cache folder
  HttpHome,      // home: the window's HTTP server's files
  HomeLock,      // the lock a running client holds on its home, named after the program ("Corvel.lock")
};

struct THomeEntry {
  THomeFile File;
  const char* Name;    // relative to the data home (Settings: see HomeName)
  const char* Former;  // where an older client kept it (relative), or nullptr
  bool InBackup;       // an item of the configuration backup
};

// Every row, the backup's items first in their list order.
std::span<const THomeEntry> HomeLayout();

// The row of a file (every value of THomeFile has one).
const THomeEntry& HomeEntry(THomeFile File);

// A file's name relative to the data home ("data/RecordInfo.xml"). The settings file and the home's
// lock are named after Program, the running program's name when empty.
std::string HomeName(THomeFile File, const std::string& Program = {});

// A file's path in the data home.
std::filesystem::path HomePath(THomeFile File);

// The index of the record files of a drive folder: Mode 0 the recordings (FDB, fiData2.idx), 1 the
// pictures (PDB, piData2.idx), 2 the alarm recordings (ADB, aiData2.idx); any other Mode gives the
// recordings'. An index lies in the recorder's index folder, the data home unless it is set.
THomeFile RecordIndexOf(int Mode);

// The row whose name (as HomeName gives it for the running program) is Name; null when none.
const THomeEntry* FindHomeEntry(const std::string& Name);

// Moves each file an older client kept under a row's Former name to its place, once (the former
// name is gone afterwards). The former file is the one the older client wrote and showed last,
// so it takes the place; a file already there is kept beside it as "<name>.old". Returns the
// number of files moved; a move that fails is traced and left for the next start.
int SettleHomeLayout();

}  // namespace corvel
