#pragma once
// The operation log (MSLog.db) and the alarm log (AlarmLog.db): table LOG in SQLite, written
// through a queue so that no caller ever waits for the disk.
//
// Threads: WriteOperationLog, WriteAlarmLog and TLogCore::Enqueue may be called from any thread
// (UI, workers, SDK callbacks); they copy one record and append it under the queue's lock, nothing
// more. The flush thread swaps the queue out under that lock and writes the whole batch in one
// transaction after releasing it. Queries and deletion run on the caller's thread; the database
// work of the flush and of the queries is serialised by the store's own lock.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/base/SQLiteHelper.h"
#include "compat/datetime.h"

namespace corvel {

using compat::TDateTime;

extern const char* const kLogTableDDL;

// Main types.
inline constexpr uint8_t kLogOperation = 2;
inline constexpr uint8_t kLogAlarm = 3;

// One log line. Texts are UTF-8; USER holds at most 15 characters and DESC at most 100.
struct TLogRecord {
  uint8_t MT = 0;
  uint8_t ST = 0;
  uint8_t LEVEL = 0;
  TDateTime DT = 0;
  uint32_t HOST = 0;
  std::string USER;
  std::string DESC;
};

// A query: 0 or empty means any; from and to are both included.
struct TLogFilter {
  uint8_t MT = 0;
  uint8_t ST = 0;
  TDateTime from = 0;
  TDateTime to = 0;
  std::string USER;
  uint32_t HOST = 0;
};

// The first max_chars characters of a UTF-8 text.
std::string CutChars(const std::string& text, size_t max_chars);

class TLogFile {
 public:
  // CreateDatabase, then its helper on the file, connected.
  TLogFile(const std::string& file, const std::string& library = "");
  // Makes the file with table LOG when it does not exist; false when it exists or on an error.
  static bool CreateDatabase(const std::string& file, const std::string& library = "");

  bool Insert(const TLogRecord& record);
  // The records in one transaction, in order; a failing one is skipped. True when committed.
  bool InsertBatch(const std::vector<TLogRecord>& records);
  // The matching rows, newest first; their number (0 when the query failed).
  int Query(const TLogFilter& filter, std::vector<TLogRecord>& list);
  // Count and newest DT of the matching rows (user matched without regard to case, no HOST).
  bool CountRecords(const TLogFilter& filter, int* count, TDateTime* newest);
  // Deletes the rows older than days; 0 on success, -1 on failure.
  int DeleteOlderThan(int days);
  bool Connected() const { return helper_.Connected(); }
  void SetBusyTimeout(int timeout_ms);

 private:
  std::mutex lock_;  // serialises the use of helper_ between the flush thread and the callers
  TSQLiteHelper helper_;
};

// The records of one query with a read cursor.
struct TLogResult {
  std::vector<TLogRecord> records;
  size_t cursor = 0;
};

class TLogCore {
 public:
  static constexpr size_t kMaxQueuedRecords = 100000;

  // The log file (made when missing), the empty queue and the flush thread (every
  // flush_interval_ms).
  explicit TLogCore(const std::string& file, int flush_interval_ms = 10000, const std::string& library = "");
  virtual ~TLogCore();
  TLogCore(const TLogCore&) = delete;
  TLogCore& operator=(const TLogCore&) = delete;

  bool Enqueue(const TLogRecord& record);
  bool AddOperation(TLogRecord record);
  bool AddAlarm(TLogRecord record);
  // Writes the queued records in queue order, in one transaction. A batch that does not commit
  // (the file busy) is queued again for the next flush while the queue stays under
  // kMaxQueuedRecords; past that it is dropped with a trace line that gives the count, and when
  // the file is not open at all it is dropped.
  void Flush();
  void SetAutoDelete(bool on);
  void DeleteOlderThan(int days);

  std::unique_ptr<TLogResult> OpenQuery(const TLogFilter& filter, int* count);
  bool NextRecord(TLogResult* result, TLogRecord* record);
  bool CloseQuery(std::unique_ptr<TLogResult> result);

  TLogFile& LogFile() { return file_; }
  int keep_days() const { return keep_days_; }
  size_t QueuedCount();

 private:
  void FlushLoop(int interval_ms);

  TLogFile file_;
  const std::string file_name_;  // the database file, for trace lines
  std::mutex queue_lock_;
  std::vector<TLogRecord> queue_;  // guarded by queue_lock_
  std::mutex flush_lock_;          // one flush at a time, so batches reach the file in order
  bool auto_delete_ = false;
  int keep_days_ = 30;
  std::mutex stop_lock_;
  std::condition_variable stop_signal_;
  bool stopping_ = false;  // guarded by stop_lock_
  std::thread flusher_;
};

// The type of the two global stores.
class TLogClass : public TLogCore {
 public:
  using TLogCore::TLogCore;
};

// The two stores; the main window makes them at its creation and frees them at its destruction.
extern TLogClass* OperationLog;
extern TLogClass* AlarmLog;

// DT = now, HOST = 0, MT 2 whatever main_type says; true.
bool WriteOperationLog(TLogClass* log, uint8_t sub_type, const std::string& text, const std::string& user,
                       uint8_t level = 0, uint8_t main_type = kLogOperation);
// DT = time, or now when time is 0; MT 3; true.
bool WriteAlarmLog(TLogClass* log, uint8_t sub_type, const std::string& text, uint32_t host, TDateTime time,
                   const std::string& user, uint8_t level = 0, uint8_t main_type = kLogAlarm);

}  // namespace corvel
