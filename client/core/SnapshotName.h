#pragma once
// The file name of a new snapshot: on the current record disk, folder PDB, the camera's host, and
// the name "<kind><cc><YYMMDDHHMMSS><ssss>.JPG" that the picture index (piData2.idx) reads back
// (FileIndexCore.h: BuildFilePath, ParseFilePath). Kinds as the picture index numbers them
// (1 player capture, 2 manual, 4 alarm or remote).
//
// Two snapshots of one camera in one second never share a file: a name that exists on the disk,
// or that was handed out already, takes the next value of its four seconds digits (0000 for a
// picture otherwise), so it still parses and still sorts by time.
//
// Threads: any thread. The one picture index of the process is made on first use. A lock of this
// unit guards the names handed out; rows are written apart from it, so a name never waits for the
// disk, and the rows of callers that come at once share one transaction.

#include <functional>
#include <string>

namespace corvel {

// Where the current record disk's number (1 = A, 3 = C ...) comes from: the main window sets it
// to its disk manager's CurrentDisk once it made one. Without a source, or when it gives a number
// outside 1..26, the first drive of the drive list (the data home's) is taken.
void SetCurrentDiskSource(std::function<int()> source);

// The local path of a new snapshot of channel Channel (0-based) of the host; its folder is made.
// Empty when the disk has no record folder or every seconds value of this second is taken.
// IndexPath, when given, receives the path as the picture index stores it ("C:\PDB\...").
std::string MakeSnapshotNameFor(const std::string& Host, int Channel, int Kind, std::string* IndexPath = nullptr);

// The same for a stream reader: any object with the fields Host and Channel.
template <class TReader>
std::string MakeSnapshotName(const TReader& Reader, int Kind, std::string* IndexPath = nullptr) {
  return MakeSnapshotNameFor(Reader.Host, Reader.Channel, Kind, IndexPath);
}

// Adds the row of a snapshot taken to the picture index: stamped now, duration 0, the host,
// channel (0-based), kind and the path as MakeSnapshotNameFor gave it in IndexPath. Returns once
// the row is stored, or false when the index did not take it; the rows of callers waiting at the
// same time go into the index in one transaction with it.
bool AddSnapshotRow(const std::string& Host, int Channel, int Kind, const std::string& IndexPath);

// The picture index file the names are built by (piData2.idx in the data home).
std::string SnapshotIndexFile();

}  // namespace corvel
