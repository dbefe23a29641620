#pragma once
// The recorder's open-files journal (recordings.jnl, written by TRecordThread::WriteJournal)
// read back when the recorder thread starts, and the phases of the recovery that settle what a
// killed process left: the lines parsed (Parse), the open files settled (SettleOpenFiles), the
// rows that waited for a busy index replayed (ReplayQueuedRows), a clean-up step cut short
// finished (FinishCleaning, at every start), the files no row names given theirs
// (ListUnlistedFiles); a row whose file was renamed before the kill finds it by its stem
// (FileOfStem). TRecordThread::Recover runs them in that order on its video index, before its
// first pass; each works on the index and the journal it is handed, on the calling thread, and
// keeps what the index cannot take now in the index's queue or in the changes handed in (the
// recorder retries both every pass and journals them).
//
// The journal's lines, tab-separated, each ended by a newline:
//   "cleaning"                                     a clean-up step was under way
//   "insert" GUID DT type channel path host        a row waiting in the index's queue
//   "delete" GUID                                  a deferred delete of a stored row
//   "rename" GUID path                             a deferred change of a stored row's file
//   GUID DT type channel seconds written_ms path host
//                                                  a file being written: its recorded seconds and
//                                                  the system clock's milliseconds of the line
// Paths are as the index holds them (LocalFilePath gives the file).

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "client/base/FileIndexCore.h"

namespace corvel {

class TFileIndex;

namespace recjournal {

// A change of a stored row that the index could not take yet.
struct TRowChange {
  bool remove;  // else a rename of the row's file
  std::string guid;
  std::string path;
};

// A file that was being written: its row (FILE the journaled path, the planned length in its
// name unless it was split or renamed since), the seconds recorded and when the line was written.
struct TOpenFile {
  TFileIndexData row;
  int seconds = 0;
  int64_t written_ms = 0;
};

// What a journal holds, in the order of its lines within each kind.
struct TJournal {
  bool cleaning = false;
  std::vector<TRowChange> changes;      // "delete" and "rename"
  std::vector<TFileIndexData> inserts;  // "insert": FILE the journaled path
  std::vector<TOpenFile> open_files;
  // Index path -> the GUID of the last line naming it (an insert's or an open file's).
  std::map<std::string, std::string> claimed;
  // Lines that are none of the above; the first of them, for the log.
  int rejected = 0;
  std::string first_rejected;
};

// The journal's text read line by line (a line may end in CRLF). A line is taken whole or not at
// all: one with the wrong number of fields for its kind, an empty GUID, a path that is not a
// record file's as the recorder writes it (a drive, FDB, a host folder, a name of 19 digits and
// ".MPG": a line cut inside its path), a number field that is not a number as written, or without
// its newline (the end of a cut file) is rejected (counted, the first one kept for the log), and
// the lines around it are kept; so is a rename onto a path that another GUID's line names or
// another GUID's rename took first. Never fails: the journal is outside input.
TJournal Parse(const std::string& text);

// The journal's changes but the renames onto a file that another stored row names (logged).
std::vector<TRowChange> KeptChanges(TFileIndex& index, const TJournal& journal);

// The file a journaled path's row may take: the path itself when its file is there; else the one
// file of the path's folder with its name's stem (kind, channel and start: its first 15 of 23
// characters, ".MPG" at the end) that no other line of the journal and no other row of the index
// names (a file this GUID's row or line names is its own). Empty when there is none, when the path
// is not of a present drive, and when there are several (the index's log says so: no guess is
// made, every file stays).
std::string FileOfStem(TFileIndex& index, const TJournal& journal, const std::string& guid, const std::string& path);

// Every open file's line: a file that has another name of its stem too (a move by link and unlink
// cut short) keeps that name, which the stop gave it, and loses the planned one, and its row
// takes it; a file under 10240 bytes is deleted with its row; a file that is there
// gets its length in its name (the journaled seconds plus the time it was still written after the
// line, its last change on the same clock, at most 5 s; a name another file has is never taken:
// the file keeps its name) and its row with that name (written, or its FILE set); a file that is
// not there takes the file of its stem (FileOfStem) or, when there is none, loses its row.
void SettleOpenFiles(TFileIndex& index, const TJournal& journal, std::vector<TRowChange>& later);

// Every "insert" line whose GUID no open file's line and no earlier insert line has: the row is
// written (or its FILE set) with its file or the file of its stem; when there is none it is not
// written (a stored row of the GUID goes) and the index's log says so.
void ReplayQueuedRows(TFileIndex& index, const TJournal& journal, std::vector<TRowChange>& later);

// A clean-up step cut short: its journaled rows go (TFileIndex::PurgeDeletedRows), and so do the
// rows the step may have taken whose files are gone: the oldest kCleanupStepFiles rows and one
// more for each file that was open (open_files), of whatever day (the step passes over open files
// and takes the day of the first other one, which need not be the oldest). A row with a rename
// among the changes has its file under the rename's name; a row of a drive that is not present is
// kept.
void FinishCleaning(TFileIndex& index, const std::vector<TRowChange>& changes, int open_files);

// The record files on the drives that no row names, from the day of the index's newest row on
// (each present drive's FDB host folders; no full rebuild): files closed while the data home was
// full, whose rows were lost with the process, or that a kill left without a journal line. Each
// gets its row (its name's start, kind and channel, its folder's host). A file under 10240 bytes
// is deleted, as its stop would have done (no recording that short is kept); a file whose stop
// never came (its name's length a second or more beyond its last change after its start) first
// gets the length it lasted in its name. Passed over: the paths in skip (files being written, renames that wait), the
// rows in the index's queue and the files whose deletion failed (PendingDeletes). Rows the index
// cannot take now wait in its queue. The number of rows given; -1 when the index could not be
// read (nothing changed).
int ListUnlistedFiles(TFileIndex& index, const std::set<std::string>& skip);

// The record file's size in bytes, -1 when it cannot be read (it is not there).
int64_t FileBytes(const std::filesystem::path& path);
// Removes the file, trying twice (a file held by a scanner may let go); true when it went.
bool RemoveFile(const std::filesystem::path& path);

}  // namespace recjournal
}  // namespace corvel
