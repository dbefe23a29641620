#pragma once
// The index rebuild: makes a file index afresh from the files on the record drives. It walks the
// store folder of its kind (FDB video, PDB pictures, ADB alarm recordings) on each drive of
// compat's drive list (the record drives; no other folder is walked), reads each file's name back
// into its camera, kind and start, and adds one row per file, one batch per device folder.
//
// Two entry points, one walk each: TRecordCore::RebuildIndex (RecordCore.h; modes 0 FDB into
// fiData2.idx, 1 PDB into piData2.idx, 2 ADB into aiData2.idx, beside the other indexes) at
// start-up, and TIndexMgr::Rebuild with a chosen index file for the local configuration dialog.
// Both walk on a worker thread while the calling thread handles its messages, so its windows
// stay alive. The core's walk also writes a device folder named as a 10-digit address number
// as its dotted address, and removes device folders that hold nothing (or only the folder's mark
// Desktop.ini); a folder holding any other file is never touched. The caller deletes the old
// index first; the walk adds to whatever file is at the path.

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace corvel {

class TFileIndexCore;
class TRecordCore;

// Puts a rebuilt index Fresh (complete) in the place of the index Index, carrying over what the
// index in use knows and the walk of the disks may have missed, so a rebuild while recording goes
// on loses no row:
// - a row of the index in use whose file exists but that the walk did not list (a file made, or
//   renamed by a stop or a split, after the walk passed it) is added;
// - a row of the walk whose file has gone since (renamed or deleted after the walk) is dropped;
// - the rows of KeepGuids (the recorder's open files and queued renames and deletes, which it
//   finds again by GUID) take the place of the walk's rows of the same file.
// Current: the index object in use (its queued rows are written first; it must be opened again
// afterwards); null: the function opens Index itself when it exists. Rows of files on a drive that
// is not present now are taken from the walk only. False (the failed step in *Error) leaves Index
// as it was and Fresh removed. The caller keeps every writer of Index away meanwhile.
bool SwapInRebuiltIndex(TFileIndexCore* Current, const std::filesystem::path& Index, const std::filesystem::path& Fresh,
                        const std::vector<std::string>& KeepGuids, std::string* Error = nullptr);

// The walk of one drive ("D:" or "D:\"): rows added to the index file.
struct TIndexWalk {
  std::string folder_word;  // "FDB", "PDB" or "ADB"
  bool pictures = false;    // JPG; else MPG then AVI
  std::string index_file;
  std::string library;      // handed to the index ("" the default)
  bool core_rules = false;  // dotted hosts and removal of empty device folders
};
int WalkDrive(const std::string& Root, const TIndexWalk& Walk);

class TIndexMgr {
 public:
  TIndexMgr();  // the data home's fiData2.idx, video
  // Walks every record drive on a worker thread, handling the calling thread's messages in
  // 100 ms steps meanwhile; the rows added.
  int Rebuild();

  std::string IndexPath;
  bool Mode = false;  // false: video (FDB, MPG and AVI); true: pictures (PDB, JPG)
};

namespace indexmgr {

// The manager's walk of every drive, started by its constructor.
class TBuildIndexThread {
 public:
  explicit TBuildIndexThread(TIndexMgr& Owner);
  ~TBuildIndexThread();  // joins
  bool Done() const { return done_; }
  int Total() const { return total_; }
  void Terminate() { terminated_ = true; }

 private:
  TIndexMgr& owner_;
  std::atomic<int> total_{0};
  std::atomic<bool> done_{false};
  std::atomic<bool> terminated_{false};
  std::thread thread_;
};

}  // namespace indexmgr

namespace recordcore {

// The record core's walk of every drive for one mode, started by its constructor.
class TBuildIndexThread {
 public:
  TBuildIndexThread(TRecordCore& Owner, int Mode);
  ~TBuildIndexThread();  // terminates and joins
  bool Done() const { return done_; }
  int Total() const { return total_; }
  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }

 private:
  TRecordCore& owner_;
  const int mode_;
  std::atomic<int> total_{0};
  std::atomic<bool> done_{false};
  std::atomic<bool> terminated_{false};
  std::thread thread_;
};

}  // namespace recordcore

}  // namespace corvel
