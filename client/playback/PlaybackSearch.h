#pragma once
// The recordings of one playback window for one day, without widgets: the rows the page's time
// bar draws and plays, read from a local index (the video index fiData2.idx, or the alarm index
// aiData2.idx for "Event Record"), and the small readings of record file names the page makes.
//
// Threads: none of its own; a search runs on the thread that calls it, with an index object that
// thread alone uses (an index has one connection, FileIndexCore.h).

#include <cstdint>
#include <string>
#include <vector>

#include "client/base/FileIndexCore.h"

namespace corvel {

// The record-type items of the search panel: 0 all, 1..4 the record types, 5 "Event Record"
// (every type, in the alarm index).
inline constexpr int kRecTypeAll = 0;
inline constexpr int kRecTypeEvent = 5;

// One found recording of a window: a local file (path) or a device file (its synthesized name).
struct TRecordRow {
  std::string File;
  std::string Host;
  int Channel = 0;  // 0-based
  int Type = 0;     // 1 plan, 2 manual, 3 motion, 4 alarm
  TDateTime Start = 0;
  int Seconds = 0;
  // True when Start <= t < Start + Seconds.
  bool Covers(TDateTime t) const;
};

// The day's rows of one camera: DT from the day 00:00:00 to 23:59:59, the whole host text, the
// channel and the type of the item (all types for 0 and 5). Start and Seconds are read again from
// each file's name. Rows come in DT order. False with *error naming the step when the query or
// the fetch fails (Rows is then empty).
bool QueryDayRecords(TFileIndexCore& Index, const std::string& Host, int Channel, TDateTime Day, int RecTypeItem,
                     std::vector<TRecordRow>* Rows, std::string* error = nullptr);

// Whether a row's file is on this system (the index's drive letter mapped, LocalFilePath).
bool RecordFileExists(const std::string& File);

// A record file the recorder renamed since it was found: the recorder names a file while it
// writes for its planned length and, once it stops, for its real one, the rest of the name
// (kind, channel, start: the first 15 characters) kept. The one other file of that stem in the
// same folder (a local path); empty when there is none, or more than one.
std::string RenamedRecordFile(const std::string& LocalPath);

// The first row that covers t; nullptr when none.
const TRecordRow* FirstRowAt(const std::vector<TRecordRow>& Rows, TDateTime t);

// The length of a ".pes" file the remote window named "HHMMSS-HHMMSS.pes": the seconds between
// the start (characters 1-6 of the name) and the end (8-13); 600 when that is not positive or
// the name does not read.
int GetPesDuration(const std::string& File);

}  // namespace corvel
