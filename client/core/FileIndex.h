#pragma once
// The stores on the record disks: video recordings (TFileIndex, folder word "FDB", with the
// clean-up of the oldest day) and snapshots (TImageIndex, "PDB").
//
// The clean-up keeps the index in step with the disks through two journals beside the index (SQLite
// files with the table Data): ".tsh" holds the rows of files one step has dealt with, until they
// leave the index; ".err" holds the files whose deletion failed while they still existed. A file is
// deleted (or journaled as failed) before its row reaches ".tsh", and rows leave the index only
// through ".tsh", by GUID, so an interruption at any point leaves nothing a later step cannot
// finish, and no row goes whose file is still on the disk unless that file is journaled in ".err".
//
// Files being written are never removed: the writer (the recorder, a layer above) hands the store
// a way to ask for them (SetOpenFiles). A store nobody gave one spares, on today, the files of the
// last hour, as the only guess it can make.
//
// Threads: no lock; the recorder thread alone runs the clean-up of its video store, and the
// question is asked on that thread.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "client/base/FileIndexCore.h"

namespace corvel {

// At most this many files are deleted by one clean-up step.
inline constexpr int kCleanupStepFiles = 3000;

class TImageIndex : public TStoreIndex {
 public:
  explicit TImageIndex(const std::string& file, const std::string& library = "",
                       int busy_timeout_ms = kDefaultBusyTimeoutMs)
      : TStoreIndex(file, library, "PDB", busy_timeout_ms) {}
};

class TFileIndex : public TStoreIndex {
 public:
  explicit TFileIndex(const std::string& file, const std::string& library = "",
                      int busy_timeout_ms = kDefaultBusyTimeoutMs)
      : TStoreIndex(file, library, "FDB", busy_timeout_ms), purge_pending_(HasDeletedRowsJournal()) {}

  // The index paths of the files being written, asked at each clean-up step.
  using TOpenFiles = std::function<std::vector<std::string>()>;
  void SetOpenFiles(TOpenFiles open_files) { open_files_ = std::move(open_files); }
  // The files renamed whose rows do not have the new name yet (GUID -> index path), asked at each
  // clean-up step: such a row's file is the one under the new name.
  using TRenamedFiles = std::function<std::map<std::string, std::string>()>;
  void SetRenamedFiles(TRenamedFiles renamed) { renamed_ = std::move(renamed); }

  // One clean-up step: deletes the oldest files of the oldest day (at most 3000) and journals their
  // rows. With SetOpenFiles the files being written are passed over with their rows, and the day
  // is the oldest with a file that is not (*oldest_day the first such file's time); without it,
  // of today only files that started more than an hour ago are taken. disk 255: all disks. False
  // with the outputs untouched when the index is empty; false when nothing could be taken.
  bool DeleteOldestDay(int disk, TDateTime* oldest_day, int* rows_found, int* rows_moved);
  // Removes the journaled rows from the index, by GUID, in one transaction (up to 3 tries), then
  // empties the journal; rows that could not be removed (the index busy) stay journaled, and
  // PurgePending says so. The rows of UnjournaledDeletes go first. False when there was no
  // journal, nothing to remove, or it failed.
  bool PurgeDeletedRows(int disk);
  // Journaled rows wait to leave the index (a purge failed, or one is left from an earlier run).
  bool PurgePending() const { return purge_pending_; }
  // The GUIDs of rows whose files a step dealt with while neither the journal nor the index could
  // be written (the disk of both full): kept here until a purge removes them, passed over by the
  // next steps (which would take the same rows again and free nothing), and journaled by the
  // writer that owns this index so that a restart finds them.
  const std::vector<std::string>& UnjournaledDeletes() const { return unjournaled_; }
  // Tries again to delete the files of the failed-files journal; settled rows leave it.
  void RetryFailedDeletes(bool at_start);

 private:
  bool HasDeletedRowsJournal() const;

  TOpenFiles open_files_;
  TRenamedFiles renamed_;
  bool purge_pending_ = false;
  std::vector<std::string> unjournaled_;
};

}  // namespace corvel
