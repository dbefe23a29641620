#pragma once
// The file index: one SQLite file with the table Data, one row per record file or snapshot, and
// the file-name scheme that carries the same facts (camera, kind, start, length), so that a lost
// index can be rebuilt from the disks alone.
//
// Threads: the classes take no lock. Each index object has its own connection and is used by one
// thread at a time; several objects over one file rely on SQLite's file locking and wait up to
// their busy time-out for each other.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/base/SQLiteHelper.h"
#include "compat/datetime.h"

namespace corvel {

using compat::TDateTime;

class TTextLogFile;

// The statement that creates the table Data in every index and journal file.
extern const char* const kDataTableDDL;

// The parts of a record or snapshot path.
struct TFileNameData {
  char drive = 'C';
  std::string host;
  uint8_t channel = 0;  // 0-based
  uint8_t type = 0;
  TDateTime start = 0;
  int32_t seconds = 0;
  std::string extension;  // without the dot
};

// One row to insert with InsertRow.
struct TFileIndexData {
  std::string GUID;  // empty: a new one is made
  TDateTime DT = 0;
  uint16_t GNO = 0;
  uint32_t PHYHOST = 0;
  std::string LOGHOST;
  uint16_t PORT = 0;
  uint8_t SNO = 0;
  uint8_t TYPE = 0;
  std::string FILE;
  uint8_t DISK = 0;
};

// One row of a query result and of a batch insert.
struct TFileInfo {
  std::string GUID;
  std::string FILE;
  uint32_t PHYHOST = 0;
  uint16_t GNO = 0;
  std::string LOGHOST;
  uint16_t PORT = 0;
  uint8_t SNO = 0;
  TDateTime DT = 0;
  int32_t TYPE = 0;
};

// The filter of QueryFiles. The host is the whole host text, however long: rows keep it whole.
struct TFileQuery {
  TDateTime from = 0;
  TDateTime to = 0;
  uint16_t GNO[20];     // ends at the first 0xFFFF; a first 0xFFFF means no GNO condition
  std::string LOGHOST;  // empty: any device
  uint8_t SNO[64];      // ends at the first 0xFF; a first 0xFF means any channel
  uint8_t TYPE = 0;     // 0: any kind
  TFileQuery();
};

// 1-based position of the last occurrence of c in text; -1 when there is none.
int LastCharPos(const std::string& text, char c);
// "YYMMDDHHMMSS" as a time; pieces that are not numbers take today's date and 00:00:00, and a
// date or time that does not exist gives 2010-01-01 12:00:00.
TDateTime ParseNameTime(const std::string& text);
// The reverse of TStoreIndex::BuildFilePath. Malformed names give defaults, never an error: the
// result is always true. With name_only, only the file name is read and drive and host stay.
bool ParseFilePath(const std::string& path, TFileNameData& data, bool name_only);

// Paths in the index carry a drive letter ("C:\FDB\host\name"). LocalFilePath gives the file's
// place on this system: under the record folder of that drive (compat's drive list), empty for a
// drive that is not present. A path without a drive letter is used as it is.
std::filesystem::path LocalFilePath(const std::string& path);
// The same with the drive's record folder already known (compat::DriveRoot of its letter, which
// reads the system's mounts): for callers that resolve many paths of one drive.
std::filesystem::path LocalFilePathOn(const std::filesystem::path& drive_root, const std::string& path);

class TFileData;

class TFileIndexCore {
 public:
  // Opens the index, creating it with the table Data when it does not exist. library: empty
  // means "sqlite.dll", anything else is handed to the helper. A file that SQLite calls not a
  // database or corrupt, or that has no table Data, is renamed to name + "." + tick count and
  // replaced by an empty one (Rebuilt). A file that is only busy or locked is kept, and so is an
  // empty one (made while its disk was full): it gets its table at the first write with room.
  explicit TFileIndexCore(const std::string& file, const std::string& library = "",
                          int busy_timeout_ms = kDefaultBusyTimeoutMs);
  virtual ~TFileIndexCore();
  TFileIndexCore(const TFileIndexCore&) = delete;
  TFileIndexCore& operator=(const TFileIndexCore&) = delete;

  bool InsertRow(const TFileIndexData& row);
  // The rows in one transaction (one commit for all, so one wait for the disk); an empty GUID gets
  // a new one. One flag per row: true when that row is in the index (all false when the
  // transaction did not commit).
  std::vector<bool> InsertRows(const std::vector<TFileIndexData>& rows);
  // For the recorder: a row that cannot be written now (the index busy, the disk full) is kept in
  // memory and written by RetryQueuedRows or the next InsertRowQueued, so a recording never has to
  // stop for its index (the recorder journals QueuedRows, so a kill loses none of them). True when
  // the row is in the index now, false when it waits in the queue.
  bool InsertRowQueued(const TFileIndexData& row);
  // Puts the row in the queue without writing it (a GUID given when it has none), for a caller
  // that writes many rows at once with RetryQueuedRows.
  void QueueRow(const TFileIndexData& row);
  // For a row in the queue: its FILE set, or the row taken out. False when it is not queued.
  bool RenameQueuedRow(const std::string& guid, const std::string& path);
  bool DropQueuedRow(const std::string& guid);
  // Writes the queued rows in one transaction; returns how many still wait.
  int RetryQueuedRows();
  int QueuedRowCount() const { return static_cast<int>(queued_rows_.size()); }
  // The rows waiting in the queue (GUIDs given), for a journal that must outlive the process.
  const std::vector<TFileIndexData>& QueuedRows() const { return queued_rows_; }

  // count rows in one transaction; an empty GUID gets a new one, written back into the row.
  // disk -1 writes DISK empty, any other value its decimal text. A failing row is skipped; true
  // when the transaction committed.
  bool AddFiles(TFileInfo* rows, int count, int disk);
  // Deletes the row (a queued one too).
  bool DeleteByGuid(const std::string& guid);
  // Deletes the rows of these GUIDs (of one disk unless 255) in one transaction.
  bool DeleteByGuids(const std::vector<std::string>& guids, int disk);
  // Sets FILE of the row (of a queued row too); up to 3 tries.
  bool UpdateFileName(const std::string& guid, const std::string& path);
  // Sets FILE of each row (GUID, path) in one transaction; true when it committed.
  bool UpdateFileNames(const std::vector<std::pair<std::string, std::string>>& renames);
  // The FILE of the row of this GUID (a queued one too): 1 found, 0 no such row, -1 the index
  // could not be read.
  int FileOfGuid(const std::string& guid, std::string* file);
  // True when a row has the text in the column (one of the table's column names).
  bool HasRow(const std::string& column, const std::string& text);
  // Runs the search and keeps its rows; their number, or -11 when the query failed (the rows of
  // the previous query then stay). disk 255: any disk; limit 0: no limit.
  int QueryFiles(const TFileQuery& query, int limit, int disk);
  // Moves the kept rows into the caller's array when size is exactly their number times
  // sizeof(TFileInfo); otherwise false and nothing changes.
  bool FetchResults(TFileInfo* buffer, size_t size);
  int ResultCount() const { return static_cast<int>(results_.size()); }
  int GetCount();
  // The whole day numbers that have rows, as five-digit text.
  void GetRecordDays(std::vector<std::string>& list);
  // The smallest DT (of one disk unless 255); 0 when there is none or the query failed.
  TDateTime GetOldestTime(int disk);
  // The largest DT of any disk; 0 when there is none or the query failed.
  TDateTime GetNewestTime();
  // One line "GUID=FILE" per row in DT order; the row count.
  int ReadGuidFiles(std::vector<std::string>& list);
  // Appends the rows in DT order (at most limit when limit > 0); the count appended.
  int ReadAllRows(std::vector<TFileIndexData>& list, int limit);
  bool ClearAll();
  // A new row bound to this index with a fresh GUID and DISK 0.
  std::unique_ptr<TFileData> NewFileData();
  void SetConnected(bool on);
  bool IsPendingDelete(const std::string& path) const;

  bool Connected() const { return connected_; }
  // Set when the file failed its check at opening and was replaced by an empty one.
  bool Rebuilt() const { return rebuilt_; }
  const std::string& FileName() const { return file_; }
  const std::string& Library() const { return library_; }
  int BusyTimeout() const { return busy_timeout_ms_; }
  const std::vector<std::string>& PendingDeletes() const { return pending_delete_; }

 protected:
  std::vector<std::string> pending_delete_;  // files whose deletion failed (the store fills it)

 private:
  enum class CheckResult { kPassed, kDamaged, kUnavailable };
  bool Connect();
  bool CreateDatabase();
  CheckResult CheckOpen();
  // The table made in a file that was made without it; true when it is there.
  bool EnsureTable();
  // The value of an aggregate of DT (MIN or MAX) over the rows of one disk (255: all); 0 when
  // there are none or the query failed.
  TDateTime TimeBound(const char* aggregate, int disk);

  std::string file_;
  std::string library_;
  int busy_timeout_ms_;
  std::unique_ptr<TSQLiteHelper> helper_;
  bool connected_ = false;
  bool rebuilt_ = false;
  bool needs_table_ = false;  // the file is empty: its table is made by the first write
  std::vector<TFileInfo> results_;
  std::vector<TFileIndexData> queued_rows_;
};

// One row being written, bound to its index (not owned).
class TFileData {
 public:
  explicit TFileData(TFileIndexCore* index) : index_(index) {}
  // Inserts the row (PORT 0); on failure the trace "AddFile Error.".
  bool Add();
  // As Add, but a row that cannot be written now is queued in the index and retried.
  bool AddQueued();

  uint8_t SNO = 0;
  uint8_t TYPE = 0;
  std::string LOGHOST;
  uint32_t PHYHOST = 0;
  std::string FILE;
  TDateTime DT = 0;
  uint16_t GNO = 0;
  std::string GUID;
  uint8_t DISK = 0;

 private:
  TFileIndexData Row() const;
  TFileIndexCore* index_;
};

// The index of one kind of store on the record disks: its folder word, its journals and its
// progress log.
class TStoreIndex : public TFileIndexCore {
 public:
  TStoreIndex(const std::string& file, const std::string& library, const std::string& folder_word,
              int busy_timeout_ms = kDefaultBusyTimeoutMs);
  ~TStoreIndex() override;

  // drive, ":\", folder word, "\", host, "\", type, channel + 1 ("%.2d"), start
  // ("YYMMDDHHMMSS"), seconds ("%.4d"), ".", extension. Text only; no folder is made.
  std::string BuildFilePath(const TFileNameData& data) const;
  // The name with its four seconds digits replaced ("%.4u", cut to 4 characters).
  static std::string ReplaceSeconds(const std::string& name, int seconds);
  // On: progress lines go to the daily text log in rslog; off: they are dropped.
  void SetLogEnabled(bool on);
  void WriteLog(const std::string& text);

  const std::string& FolderWord() const { return folder_word_; }
  const std::string& DeletedRowsJournal() const { return deleted_rows_journal_; }
  const std::string& FailedFilesJournal() const { return failed_files_journal_; }

 protected:
  std::string folder_word_;
  std::string deleted_rows_journal_;  // ".tsh"
  std::string failed_files_journal_;  // ".err"
  std::unique_ptr<TTextLogFile> log_;
  bool log_enabled_ = false;
};

}  // namespace corvel
