/*
 * Keeps log lines in a SQLite table without making the code that logs wait for the disk. A new
 * line goes only into a queue in memory; a background thread takes the whole queue at each
 * interval and writes it as one batch, and the destructor does so a last time. Queries and
 * deletions go straight to the file, so they do not see lines still queued. One lock guards the
 * queue, another the database helper, and a third keeps flushes apart.
 */
#include "client/core/LogCore.h"

#include <chrono>
#include <filesystem>

#include "compat/debug.h"

namespace corvel {

const char* const kLogTableDDL =
    "CREATE TABLE [LOG] ("
    "\t[MT] BYTE NOT NULL,"
    "\t[ST] BYTE NOT NULL,"
    "\t[LEVEL] BYTE NOT NULL,"
    "\t[DT] Double NOT NULL,"
    "\t[HOST] Double NOT NULL,"
    "\t[USER] varchar(15) NULL,"
    "\t[DESC] varchar(100) NOT NULL,"
    "\t[R1] varchar(10) NULL"
    ")";

TLogClass* OperationLog = nullptr;
TLogClass* AlarmLog = nullptr;

namespace {

constexpr const char* kInsert =
    "INSERT INTO LOG (MT, ST, LEVEL, DT, HOST, USER, DESC, R1) VALUES (?, ?, ?, ?, ?, ?, ?, '')";

// The values must stand in the order of the question marks in kInsert. SQLite does not enforce
// varchar widths, so the texts are cut to them here.
TDBParams InsertParams(const TLogRecord& r) {
  return MakeParams(static_cast<int64_t>(r.MT), static_cast<int64_t>(r.ST), static_cast<int64_t>(r.LEVEL), r.DT,
                    static_cast<int64_t>(r.HOST), CutChars(r.USER, 15), CutChars(r.DESC, 100));
}

// The WHERE part shared by Query and CountRecords.
std::string TimeAndTypes(const TLogFilter& f, TDBParams* params) {
  // Both ends of the time range count. Each condition adds its parameter along with its question
  // mark, so callers may append more conditions as long as they keep that order.
  std::string where = " WHERE DT BETWEEN ? AND ?";
  params->push_back(f.from);
  params->push_back(f.to);
  // Type 0 stands for any type, here and for ST.
  if (f.MT != 0) {
    where += " AND MT = ?";
    params->push_back(static_cast<int64_t>(f.MT));
  }
  if (f.ST != 0) {
    where += " AND ST = ?";
    params->push_back(static_cast<int64_t>(f.ST));
  }
  return where;
}

}  // namespace

std::string CutChars(const std::string& text, size_t max_chars) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so a cut never splits a
    // character. With "aéb" and a maximum of 2, the 'b' at byte 3 is one too many and bytes 0 to
    // 2, "aé", are returned.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {  // a character starts here
      if (chars == max_chars) return text.substr(0, i);
      ++chars;
    }
  }
  return text;
}

// ---------------------------------------------------------------------------------------------

TLogFile::TLogFile(const std::string& file, const std::string& library) : helper_(file) {
  // The table has to exist before the lasting connection opens. False is the normal answer for a
  // file that is already there.
  CreateDatabase(file, library);
  helper_.SetDriverDll(library.empty() ? kSQLiteDll : library);
  helper_.SetConnected(true);
}

bool TLogFile::CreateDatabase(const std::string& file, const std::string& library) {
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) return false;
  TSQLiteHelper helper(file);
  helper.SetDriverDll(library.empty() ? kSQLiteDll : library);
  helper.SetConnected(true);
  return helper.Connected() && helper.ExecSQL(kLogTableDDL);
}

bool TLogFile::Insert(const TLogRecord& record) {
  std::lock_guard<std::mutex> guard(lock_);
  return helper_.ExecSQLParams(kInsert, InsertParams(record));
}

bool TLogFile::InsertBatch(const std::vector<TLogRecord>& records) {
  std::vector<TDBParams> rows;
  rows.reserve(records.size());
  for (const auto& r : records) rows.push_back(InsertParams(r));
  // The rows are built before the lock is taken, so other users of the helper wait only for the
  // write itself.
  std::lock_guard<std::mutex> guard(lock_);
  return helper_.ExecBatchParams(kInsert, rows);
}

int TLogFile::Query(const TLogFilter& filter, std::vector<TLogRecord>& list) {
  list.clear();
  TDBParams params;
  std::string sql = "SELECT MT, ST, LEVEL, DT, HOST, USER, DESC FROM LOG" + TimeAndTypes(filter, &params);
  // Host 0 means any host, so lines stored with host 0 cannot be picked out by this filter.
  if (filter.HOST != 0) {
    sql += " AND HOST = ?";
    params.push_back(static_cast<int64_t>(filter.HOST));
  }
  // The user must match exactly here, while CountRecords ignores ASCII case.
  if (!filter.USER.empty()) {
    sql += " AND USER = ?";
    params.push_back(filter.USER);
  }
  sql += " ORDER BY DT DESC";
  std::unique_ptr<TDBQuery> q;
  {
    std::lock_guard<std::mutex> guard(lock_);
    q = helper_.OpenQueryParams(sql, params);
  }
  // A query that fails to open looks the same to the caller as one without rows.
  if (!q) return 0;
  for (; !q->Eof(); q->Next()) {
    TLogRecord r;
    r.MT = static_cast<uint8_t>(q->AsInteger(0));
    r.ST = static_cast<uint8_t>(q->AsInteger(1));
    r.LEVEL = static_cast<uint8_t>(q->AsInteger(2));
    r.DT = q->AsFloat(3);
    // The column is a Double, which holds every 32-bit value exactly.
    r.HOST = static_cast<uint32_t>(static_cast<int64_t>(q->AsFloat(4)));
    r.USER = CutChars(q->AsString(5), 15);
    r.DESC = CutChars(q->AsString(6), 100);
    list.push_back(std::move(r));
  }
  return static_cast<int>(list.size());
}

bool TLogFile::CountRecords(const TLogFilter& filter, int* count, TDateTime* newest) {
  *count = 0;
  *newest = 0;
  TDBParams params;
  std::string where = TimeAndTypes(filter, &params);
  if (!filter.USER.empty()) {
    where += " AND lower(USER) = lower(?)";
    params.push_back(filter.USER);
  }
  // One lock spans both queries, so no insert through this object can fall between the count and
  // the newest time.
  std::lock_guard<std::mutex> guard(lock_);
  auto counted = helper_.OpenQueryParams("SELECT COUNT(*) FROM LOG" + where, params);
  if (!counted) return false;
  auto first = helper_.OpenQueryParams("SELECT DT FROM LOG" + where + " ORDER BY DT DESC LIMIT 1", params);
  if (!first) return false;
  *count = counted->Eof() ? 0 : static_cast<int>(counted->AsInteger(0));
  *newest = first->Eof() ? 0 : first->AsFloat(0);
  return true;
}

void TLogFile::SetBusyTimeout(int timeout_ms) {
  std::lock_guard<std::mutex> guard(lock_);
  helper_.SetBusyTimeout(timeout_ms);
}

int TLogFile::DeleteOlderThan(int days) {
  std::lock_guard<std::mutex> guard(lock_);
  // DT counts days, so with days 30 and a present time of 45000.5 the rows up to 44970.5 go. The
  // result is 0 or -1, not the number of rows deleted.
  return helper_.ExecSQLParams("DELETE FROM LOG WHERE DT BETWEEN ? AND ?", MakeParams(0.0, compat::Now() - days)) ? 0
                                                                                                                  : -1;
}

// ---------------------------------------------------------------------------------------------

TLogCore::TLogCore(const std::string& file, int flush_interval_ms, const std::string& library)
    : file_(file, library), file_name_(file) {
  // The thread starts in the body, once the members it uses have been constructed.
  flusher_ = std::thread([this, flush_interval_ms] { FlushLoop(flush_interval_ms); });
}

TLogCore::~TLogCore() {
  {
    std::lock_guard<std::mutex> guard(stop_lock_);
    // Set under the lock so that the flusher cannot miss the signal between testing the flag and
    // starting to wait.
    stopping_ = true;
  }
  stop_signal_.notify_all();
  flusher_.join();
  // Writes what was queued after the flusher's last pass; only after the join is no other flush of
  // that thread possible.
  Flush();
}

void TLogCore::FlushLoop(int interval_ms) {
  std::unique_lock<std::mutex> lock(stop_lock_);
  while (!stopping_) {
    if (stop_signal_.wait_for(lock, std::chrono::milliseconds(interval_ms), [this] { return stopping_; })) break;
    // Released during the write, so the destructor can set the flag meanwhile; the loop condition
    // sees it afterwards.
    lock.unlock();
    Flush();
    lock.lock();
  }
}

bool TLogCore::Enqueue(const TLogRecord& record) {
  std::lock_guard<std::mutex> guard(queue_lock_);
  queue_.push_back(record);
  // True means queued, not yet written.
  return true;
}

bool TLogCore::AddOperation(TLogRecord record) {
  record.MT = kLogOperation;
  return Enqueue(record);
}

bool TLogCore::AddAlarm(TLogRecord record) {
  record.MT = kLogAlarm;
  return Enqueue(record);
}

size_t TLogCore::QueuedCount() {
  std::lock_guard<std::mutex> guard(queue_lock_);
  return queue_.size();
}

void TLogCore::Flush() {
  // Held for the whole pass: otherwise a second flush could write newer lines while an older batch
  // is still being refused and put back.
  std::lock_guard<std::mutex> order(flush_lock_);
  std::vector<TLogRecord> batch;
  {
    std::lock_guard<std::mutex> guard(queue_lock_);
    batch.swap(queue_);
  }
  // A batch refused while the file is not connected is let go, so the queue does not grow for a
  // file that is not open.
  if (batch.empty() || file_.InsertBatch(batch) || !file_.Connected()) return;
  // The file was busy past the time-out: the batch goes back before the newer lines, so a late
  // flush writes it, unless the queue has grown past its bound (a file that stays locked).
  size_t waiting = 0;
  {
    std::lock_guard<std::mutex> guard(queue_lock_);
    waiting = queue_.size();
    // If the bound were 1000, a batch of 900 with 50 waiting would go back as 950 lines; with 200
    // waiting the 900 older ones are dropped and the 200 stay queued.
    if (batch.size() + waiting <= kMaxQueuedRecords) {
      batch.insert(batch.end(), std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
      queue_.swap(batch);
      return;
    }
  }
  compat::OutputDebugString("logs: " + std::to_string(batch.size()) + " lines that " + file_name_ +
                            " refused are dropped (with " + std::to_string(waiting) +
                            " newer ones waiting, past the bound of " + std::to_string(kMaxQueuedRecords) + ")");
}

void TLogCore::SetAutoDelete(bool on) {
  if (on == auto_delete_) return;
  auto_delete_ = on;
  // Switching on deletes old lines at once; setting the same state again does nothing.
  if (on) DeleteOlderThan(keep_days_);
}

void TLogCore::DeleteOlderThan(int days) {
  file_.DeleteOlderThan(days);
}

std::unique_ptr<TLogResult> TLogCore::OpenQuery(const TLogFilter& filter, int* count) {
  // The records are read into memory in full, so later writes do not disturb a walk through them.
  // The result is never null, even when the query fails.
  auto result = std::make_unique<TLogResult>();
  const int n = file_.Query(filter, result->records);
  if (count) *count = n;
  return result;
}

bool TLogCore::NextRecord(TLogResult* result, TLogRecord* record) {
  // At the end *record keeps its former content.
  if (!result || result->cursor >= result->records.size()) return false;
  *record = result->records[result->cursor++];
  return true;
}

bool TLogCore::CloseQuery(std::unique_ptr<TLogResult> result) {
  result.reset();
  return true;
}

// ---------------------------------------------------------------------------------------------

bool WriteOperationLog(TLogClass* log, uint8_t sub_type, const std::string& text, const std::string& user,
                       uint8_t level, uint8_t /*main_type*/) {
  if (!log) return false;
  TLogRecord r;
  r.ST = sub_type;
  r.LEVEL = level;
  r.DT = compat::Now();
  r.HOST = 0;
  r.USER = CutChars(user, 15);
  r.DESC = CutChars(text, 100);
  // AddOperation sets MT itself, which is why the main type passed in has no effect.
  return log->AddOperation(std::move(r));
}

bool WriteAlarmLog(TLogClass* log, uint8_t sub_type, const std::string& text, uint32_t host, TDateTime time,
                   const std::string& user, uint8_t level, uint8_t /*main_type*/) {
  if (!log) return false;
  TLogRecord r;
  r.ST = sub_type;
  r.LEVEL = level;
  // Time 0 means the alarm brings no time of its own and gets the present one.
  r.DT = time == 0 ? compat::Now() : time;
  r.HOST = host;
  r.USER = CutChars(user, 15);
  r.DESC = CutChars(text, 100);
  return log->AddAlarm(std::move(r));
}

}  // namespace corvel
