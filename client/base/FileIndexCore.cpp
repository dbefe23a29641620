/*
 * Keeps rows about recorded files in one SQLite table and translates between file paths and the
 * facts encoded in them. Opening connects first and then checks the file, which decides whether it
 * is kept, given its table late or set aside. Writes pass through EnsureTable before they insert;
 * rows that cannot be stored yet wait in an in-memory queue, which lookups, renames and deletes by
 * a single GUID consult as well. A search fills a result list that the caller then collects in a
 * second step.
 */
#include "client/base/FileIndexCore.h"

#include <sqlite3.h>  // result codes only

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "client/base/HomeLayout.h"
#include "client/base/PureAPI.h"
#include "client/base/TextLogFile.h"
#include "compat/ascii.h"
#include "compat/debug.h"
#include "compat/drives.h"

namespace corvel {

const char* const kDataTableDDL =
    "CREATE TABLE [Data] ("
    "\t[GUID] varchar(32) PRIMARY KEY NOT NULL ,"
    "\t[GNO] INT NOT NULL,"
    "\t[PHYHOST] INT NULL,"
    "\t[LOGHOST] varchar(32) NOT NULL,"
    "\t[PORT] INT NULL,"
    "\t[SNO] BYTE  NOT NULL,"
    "\t[TYPE] BYTE NOT NULL,"
    "\t[FILE] varchar(100) NOT NULL,"
    "\t[DT] Double NOT NULL,"
    "\t[DISK] varchar(2) NULL,"
    "\t[R1] varchar(10) NULL"
    ")";

namespace {

namespace fs = std::filesystem;

// Searches by time (the pages, the clean-up) read a day out of many; without this index each of
// them would read the whole table.
constexpr const char* kDataTimeIndex = "CREATE INDEX IF NOT EXISTS [DataDT] ON [Data] ([DT])";

// Ten placeholders for eleven columns, as R1 is written as a literal. RowParams and AddFiles both
// bind their values in exactly this order, so a change here has to be made in both of them.
constexpr const char* kInsertRow =
    "INSERT INTO Data (GUID, GNO, PHYHOST, LOGHOST, PORT, SNO, TYPE, FILE, DT, DISK, R1) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '')";

// The names HasRow accepts. A column name cannot be bound as a parameter and has to be pasted into
// the statement, so it is compared with this list first.
const char* const kColumns[] = {"GUID", "GNO", "PHYHOST", "LOGHOST", "PORT", "SNO", "TYPE", "FILE", "DT", "DISK", "R1"};

// StrToIntDef: the whole text is an optionally signed decimal number.
bool ToInt(const std::string& text, int* value) {
  // On failure the target keeps its old value; the callers therefore choose their default from the
  // result and do not read the target.
  if (text.empty()) return false;
  size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
  if (i == text.size()) return false;
  long long v = 0;
  for (; i < text.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    v = v * 10 + (text[i] - '0');
    // Checked after each digit, so v stays far below the limit of long long however long the text
    // is. The sign is not yet applied here, so -2147483648 is refused too.
    if (v > 2147483647LL) return false;
  }
  *value = static_cast<int>(text[0] == '-' ? -v : v);
  return true;
}

// Copy(text, pos, count) with 1-based pos, as forgiving as the original.
std::string Copy(const std::string& text, int pos, int count) {
  // A position below 1 counts as 1 without shortening the count, and a count that reaches past the
  // end is cut: Copy("abc", 3, 4) gives "c".
  if (pos < 1) pos = 1;
  if (count <= 0 || static_cast<size_t>(pos) > text.size()) return {};
  return text.substr(static_cast<size_t>(pos - 1), static_cast<size_t>(count));
}

// The format must hold exactly one conversion of long long size; text beyond 31 characters is cut.
std::string FormatName(const char* format, long long value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

// The GUID comes as a separate argument because the row's own may be empty and the caller then
// passes a new one. DISK is bound as decimal text, the same form the disk conditions of the
// searches and deletes use.
TDBParams RowParams(const TFileIndexData& r, const std::string& guid) {
  return MakeParams(guid, static_cast<int64_t>(r.GNO), static_cast<int64_t>(r.PHYHOST), r.LOGHOST,
                    static_cast<int64_t>(r.PORT), static_cast<int64_t>(r.SNO), static_cast<int64_t>(r.TYPE), r.FILE,
                    r.DT, std::to_string(r.DISK));
}

}  // namespace

TFileQuery::TFileQuery() {
  // Fills the arrays with their end marks, so a caller who writes only the first entries has a
  // terminated list already. Zeros would not do, since 0 is not an end mark and would be searched
  // for.
  std::fill(std::begin(GNO), std::end(GNO), uint16_t{0xFFFF});
  std::fill(std::begin(SNO), std::end(SNO), uint8_t{0xFF});
}

int LastCharPos(const std::string& text, char c) {
  // The 1-based position is also the 0-based index of the character after the match. For '.' in
  // "a.b" it is 2, and substr(2) gives "b"; ParseFilePath relies on this.
  const auto pos = text.rfind(c);
  return pos == std::string::npos ? -1 : static_cast<int>(pos) + 1;
}

TDateTime ParseNameTime(const std::string& text) {
  const auto today = compat::DecodeDateTime(compat::Now());
  compat::DateTimeParts p;
  int v = 0;
  // Two digits become a year of this century: "240305142530" is read as 2024-03-05 14:25:30.
  p.year = ToInt("20" + Copy(text, 1, 2), &v) ? v : today.year;
  // The remainders bound the numbers before encoding: 12 stays 12, 13 becomes 0 and 14 becomes 1.
  // Whether the parts form a real date is left to TryEncodeDateTime below.
  p.month = ToInt(Copy(text, 3, 2), &v) ? v % 13 : today.month;
  p.day = ToInt(Copy(text, 5, 2), &v) ? v % 32 : today.day;
  p.hour = ToInt(Copy(text, 7, 2), &v) ? v % 25 : 0;
  p.minute = ToInt(Copy(text, 9, 2), &v) ? v % 61 : 0;
  p.second = ToInt(Copy(text, 11, 2), &v) ? v % 61 : 0;
  TDateTime value = 0;
  if (!compat::TryEncodeDateTime(p, &value)) compat::TryEncodeDateTime({2010, 1, 1, 12, 0, 0, 0}, &value);
  return value;
}

bool ParseFilePath(const std::string& path, TFileNameData& data, bool name_only) {
  std::string rest;
  if (!name_only) {
    data.drive = path.empty() ? '\0' : path[0];
    const int last = LastCharPos(path, '\\');
    // The host starts at position 8, which fits a folder word of three characters. In
    // "C:\FDB\cam1\name" the last backslash is at position 12, so 12 - 8 = 4 characters are taken:
    // "cam1". Without a backslash the count is negative and the host is empty.
    data.host = Copy(path, 8, last - 8);
    rest = last < 0 ? path : path.substr(static_cast<size_t>(last));
  } else {
    // Both kinds of slash and the colon end the folder part, so an index path and a local path
    // give the same file name.
    const auto cut = path.find_last_of("\\/:");
    rest = cut == std::string::npos ? path : path.substr(cut + 1);
  }
  int v = 0;
  // The name has fixed widths: one digit of type, two of channel, twelve of time, four of seconds,
  // then the dot. "1032403051425300060.mp4" gives type 1, channel 2 (stored as 03), 2024-03-05
  // 14:25:30, 60 seconds and "mp4".
  data.type = static_cast<uint8_t>(ToInt(Copy(rest, 1, 1), &v) ? v : 1);
  data.channel = static_cast<uint8_t>(ToInt(Copy(rest, 2, 2), &v) ? v - 1 : 0);
  data.start = ParseNameTime(Copy(rest, 4, 12));
  // Drops the 15 characters read so far, so the seconds are now at position 1 and the extension
  // starts after four digits and the dot.
  rest = rest.size() > 15 ? rest.substr(15) : std::string();
  data.seconds = ToInt(Copy(rest, 1, 4), &v) ? v : 0;
  data.extension = rest.size() > 5 ? rest.substr(5) : std::string();
  return true;
}

namespace {
bool HasDriveLetter(const std::string& path) {
  // The length is tested first, so the indexing below it stays inside the text. Only a backslash
  // counts: "C:/x" is treated as a path without a drive letter.
  return path.size() >= 3 && path[1] == ':' && path[2] == '\\' && std::isalpha(static_cast<unsigned char>(path[0]));
}
}  // namespace

fs::path LocalFilePath(const std::string& path) {
  if (!HasDriveLetter(path)) return fs::path(path);
  // Drives are numbered from 1 for A, so "c:\..." and "C:\..." both ask for drive 3.
  return LocalFilePathOn(compat::DriveRoot(compat::AsciiToUpper(path[0]) - 'A' + 1), path);
}

fs::path LocalFilePathOn(const fs::path& drive_root, const std::string& path) {
  if (!HasDriveLetter(path)) return fs::path(path);
  // Joining an empty root with the rest would give a relative path, which would point into the
  // working directory; an empty path tells the caller that the drive is absent.
  if (drive_root.empty()) return {};
  // Removes the letter, colon and backslash, then turns the slashes: "C:\FDB\cam1\a.mp4" becomes
  // "FDB/cam1/a.mp4" under the root.
  std::string rest = path.substr(3);
  std::replace(rest.begin(), rest.end(), '\\', '/');
  return drive_root / rest;
}

// ---------------------------------------------------------------------------------------------

TFileIndexCore::TFileIndexCore(const std::string& file, const std::string& library, int busy_timeout_ms)
    : file_(file), library_(library.empty() ? kSQLiteDll : library), busy_timeout_ms_(busy_timeout_ms) {
  Connect();
  rebuilt_ = false;
  const CheckResult check = CheckOpen();
  if (check == CheckResult::kDamaged) {
    // The connection is closed before the rename. An open one could block the rename on Windows,
    // or go on using the renamed file elsewhere.
    helper_->SetConnected(false);
    connected_ = false;
    compat::TraceError("file check error.");
    std::error_code ec;
    fs::rename(file_, file_ + "." + std::to_string(compat::GetTickCount()), ec);
    // Only after a successful rename is the name free, and Connect then finds no file and creates
    // a new one. If the rename failed, the old file is still in place and no connection is opened.
    if (!ec) Connect();
    rebuilt_ = true;
  } else if (check == CheckResult::kUnavailable) {
    // Busy, locked or not openable now: the file is kept, and each later operation tries again.
    compat::TraceError("file check: " + file_ + " not readable now: " + helper_->LastErrorText());
    return;
  }
  // Run on existing files too, where the statement does nothing if the index is there. Its result
  // is ignored, because searches give the same rows without it, only slower.
  if (helper_->Connected()) helper_->ExecSQL(kDataTimeIndex);
}

TFileIndexCore::~TFileIndexCore() {
  // One last attempt to store the waiting rows. The queue lives in memory only, so what still
  // fails here is counted in the trace and goes with the object.
  if (!queued_rows_.empty() && RetryQueuedRows() > 0)
    compat::TraceError("AddFile Error.: " + std::to_string(queued_rows_.size()) + " rows not written to " + file_);
}

bool TFileIndexCore::CreateDatabase() {
  // A local helper is used because Connect sets up helper_ only after this returns. If the table
  // statement fails, an empty file can remain; CheckOpen recognises it by its size.
  TSQLiteHelper helper(file_);
  helper.SetDriverDll(library_);
  helper.SetBusyTimeout(busy_timeout_ms_);
  helper.SetConnected(true);
  if (!helper.Connected() || !helper.ExecSQL(kDataTableDDL)) {
    compat::TraceError("CreateDB: " + helper.LastErrorText());
    return false;
  }
  return true;
}

bool TFileIndexCore::Connect() {
  std::error_code ec;
  // The result is not needed here: a failed creation shows in the connection state or in
  // CheckOpen.
  if (!fs::exists(file_, ec)) CreateDatabase();
  // Released first, because the assignment below would build the new helper while the old one
  // still existed, leaving two for a moment.
  helper_.reset();
  helper_ = std::make_unique<TSQLiteHelper>(file_);
  helper_->SetDriverDll(library_);
  helper_->SetBusyTimeout(busy_timeout_ms_);
  helper_->SetConnected(true);
  connected_ = helper_->Connected();
  return connected_;
}

bool TFileIndexCore::EnsureTable() {
  // Costs nothing once the table is known to exist. The flag is cleared only after the table was
  // made, so a failed attempt is repeated by the next write.
  if (!needs_table_) return true;
  if (!helper_ || !helper_->ExecSQL(kDataTableDDL)) return false;
  needs_table_ = false;
  helper_->ExecSQL(kDataTimeIndex);
  return true;
}

TFileIndexCore::CheckResult TFileIndexCore::CheckOpen() {
  std::error_code ec;
  // The call fills ec before it is tested. On an error the size is not 0, so an unreadable file
  // goes on to the queries below.
  if (fs::file_size(file_, ec) == 0 && !ec) {
    // Made but never given its table (its disk was full): empty, not damaged. The table comes
    // with the first write that finds room.
    needs_table_ = true;
    return EnsureTable() ? CheckResult::kPassed : CheckResult::kUnavailable;
  }
  // A count cannot be negative, so -1 as the default means that the query itself failed.
  if (helper_->QueryInteger("SELECT COUNT(*) FROM Data", -1) != -1) return CheckResult::kPassed;
  auto damaged = [](int code) {
    // SQLite keeps the primary code in the low byte of an extended one: 267 & 0xFF is 11,
    // SQLITE_CORRUPT.
    const int primary = code & 0xFF;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
  };
  if (damaged(helper_->LastErrorCode())) return CheckResult::kDamaged;
  // Tells a missing table from a file that is merely busy. A count of 0 means the file is readable
  // but has no table Data, which is handled like damage. A count of 1, or a failure of another
  // kind, leaves the file alone. Case is ignored, as SQLite does for table names.
  const int64_t tables = helper_->QueryInteger(
      "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'Data' COLLATE NOCASE", -1);
  if (tables == 0 || (tables == -1 && damaged(helper_->LastErrorCode()))) return CheckResult::kDamaged;
  return CheckResult::kUnavailable;
}

void TFileIndexCore::SetConnected(bool on) {
  if (!helper_) return;
  helper_->SetConnected(on);
  // Taken from the helper and not from the argument, since opening can fail.
  connected_ = helper_->Connected();
}

bool TFileIndexCore::InsertRow(const TFileIndexData& row) {
  if (!helper_ || !EnsureTable()) return false;
  // A GUID made here is not reported back, so a caller who needs to rename or delete the row later
  // has to supply one.
  return helper_->ExecSQLParams(kInsertRow, RowParams(row, row.GUID.empty() ? NewGuidText() : row.GUID));
}

std::vector<bool> TFileIndexCore::InsertRows(const std::vector<TFileIndexData>& rows) {
  // Starts with all flags false, so each early return already reports that nothing was stored.
  std::vector<bool> stored(rows.size(), false);
  if (!helper_ || rows.empty() || !EnsureTable()) return stored;
  std::vector<TDBParams> params;
  params.reserve(rows.size());
  for (const auto& r : rows) params.push_back(RowParams(r, r.GUID.empty() ? NewGuidText() : r.GUID));
  helper_->ExecBatchParams(kInsertRow, params, &stored);
  return stored;
}

bool TFileIndexCore::InsertRowQueued(const TFileIndexData& row) {
  // Older rows get their chance first, but the new row is tried even if they still wait. It can
  // therefore reach the index before them, and true does not mean that the queue is empty.
  RetryQueuedRows();
  TFileIndexData copy = row;
  if (copy.GUID.empty()) copy.GUID = NewGuidText();
  if (InsertRow(copy)) return true;
  queued_rows_.push_back(std::move(copy));
  return false;
}

void TFileIndexCore::QueueRow(const TFileIndexData& row) {
  queued_rows_.push_back(row);
  // The GUID must exist from now on: RetryQueuedRows binds it as it is, and renaming or dropping a
  // queued row finds it by this value.
  if (queued_rows_.back().GUID.empty()) queued_rows_.back().GUID = NewGuidText();
}

bool TFileIndexCore::RenameQueuedRow(const std::string& guid, const std::string& path) {
  for (auto& r : queued_rows_) {
    if (r.GUID == guid) {
      r.FILE = path;
      return true;
    }
  }
  return false;
}

bool TFileIndexCore::DropQueuedRow(const std::string& guid) {
  const auto it =
      std::find_if(queued_rows_.begin(), queued_rows_.end(), [&](const TFileIndexData& r) { return r.GUID == guid; });
  if (it == queued_rows_.end()) return false;
  queued_rows_.erase(it);
  return true;
}

int TFileIndexCore::RetryQueuedRows() {
  if (queued_rows_.empty() || !helper_ || !EnsureTable()) return static_cast<int>(queued_rows_.size());
  std::vector<TDBParams> rows;
  rows.reserve(queued_rows_.size());
  for (const auto& r : queued_rows_) rows.push_back(RowParams(r, r.GUID));
  // The queue is emptied as a whole when the batch reports success and kept as a whole otherwise,
  // so the next call sends the same rows with the same GUIDs.
  if (helper_->ExecBatchParams(kInsertRow, rows)) queued_rows_.clear();
  return static_cast<int>(queued_rows_.size());
}

bool TFileIndexCore::AddFiles(TFileInfo* rows, int count, int disk) {
  if (!helper_ || count < 0 || (count > 0 && rows == nullptr) || !EnsureTable()) return false;
  // Rows written with an empty DISK are not matched by a condition on a disk number.
  const std::string disk_text = disk == -1 ? std::string() : std::to_string(disk);
  std::vector<TDBParams> params;
  params.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    TFileInfo& r = rows[i];
    // Written into the caller's row before the batch runs, so it stays there even if the batch
    // fails, and a second call uses the same GUID.
    if (r.GUID.empty()) r.GUID = NewGuidText();
    params.push_back(MakeParams(r.GUID, static_cast<int64_t>(r.GNO), static_cast<int64_t>(r.PHYHOST), r.LOGHOST,
                                static_cast<int64_t>(r.PORT), static_cast<int64_t>(r.SNO), static_cast<int64_t>(r.TYPE),
                                r.FILE, r.DT, disk_text));
  }
  return helper_->ExecBatchParams(kInsertRow, params);
}

bool TFileIndexCore::DeleteByGuid(const std::string& guid) {
  // A row still waiting in the queue goes from there: it must not reach the index later.
  queued_rows_.erase(
      std::remove_if(queued_rows_.begin(), queued_rows_.end(), [&](const TFileIndexData& r) { return r.GUID == guid; }),
      queued_rows_.end());
  // The result speaks only of the statement on the table, not of whether a queued row was removed.
  return helper_ && helper_->ExecSQLParams("DELETE FROM Data WHERE GUID = ?", MakeParams(guid));
}

bool TFileIndexCore::DeleteByGuids(const std::vector<std::string>& guids, int disk) {
  if (!helper_) return false;
  std::vector<TDBParams> rows;
  rows.reserve(guids.size());
  for (const auto& g : guids) {
    // The number of values must match the statement chosen below: one for any disk, two when the
    // disk is part of the condition.
    if (disk == 255)
      rows.push_back(MakeParams(g));
    else
      rows.push_back(MakeParams(g, std::to_string(disk)));
  }
  return helper_->ExecBatchParams(
      disk == 255 ? "DELETE FROM Data WHERE GUID = ?" : "DELETE FROM Data WHERE GUID = ? AND DISK = ?", rows);
}

bool TFileIndexCore::UpdateFileNames(const std::vector<std::pair<std::string, std::string>>& renames) {
  if (renames.empty()) return true;
  if (!helper_) return false;
  std::vector<TDBParams> rows;
  rows.reserve(renames.size());
  // The path comes first because SET stands before WHERE in the statement.
  for (const auto& [guid, path] : renames) rows.push_back(MakeParams(path, guid));
  return helper_->ExecBatchParams("UPDATE Data SET FILE = ? WHERE GUID = ?", rows);
}

bool TFileIndexCore::UpdateFileName(const std::string& guid, const std::string& path) {
  // A queued row is not in the table yet, so changing it in memory is enough; it is later inserted
  // with the new path.
  if (RenameQueuedRow(guid, path)) return true;
  if (!helper_) return false;
  bool ok = false;
  // Each try may wait out the busy time-out, so a call on a locked index can take about three
  // times as long as that.
  for (int attempt = 0; attempt < 3 && !ok; ++attempt)
    ok = helper_->ExecSQLParams("UPDATE Data SET FILE = ? WHERE GUID = ?", MakeParams(path, guid));
  return ok;
}

int TFileIndexCore::FileOfGuid(const std::string& guid, std::string* file) {
  // The queue is searched first, so a waiting row is found even when the index cannot be read. The
  // pointer may be null for a caller who only asks whether the row exists.
  for (const auto& r : queued_rows_) {
    if (r.GUID == guid) {
      if (file) *file = r.FILE;
      return 1;
    }
  }
  if (!helper_) return -1;
  auto q = helper_->OpenQueryParams("SELECT FILE FROM Data WHERE GUID = ?", MakeParams(guid));
  if (!q) return -1;
  if (q->Eof()) return 0;
  if (file) *file = q->AsString(0);
  return 1;
}

bool TFileIndexCore::HasRow(const std::string& column, const std::string& text) {
  // The comparison respects case, so "guid" is refused. A refused column and a failed query give
  // false as well, so false does not prove that no row exists.
  if (!helper_ || std::find(std::begin(kColumns), std::end(kColumns), column) == std::end(kColumns)) return false;
  auto q = helper_->OpenQueryParams("SELECT COUNT(*) FROM Data WHERE [" + column + "] = ?", MakeParams(text));
  return q && !q->Eof() && q->AsInteger(0) > 0;
}

int TFileIndexCore::QueryFiles(const TFileQuery& query, int limit, int disk) {
  if (!helper_) return -11;
  std::string sql = "SELECT FILE, PHYHOST, LOGHOST, GNO, SNO, DT, TYPE, GUID, PORT FROM Data WHERE DT BETWEEN ? AND ?";
  // Each "?" added to the text from here on has its value appended in the same step; this keeps
  // the two in the same order whichever conditions are used.
  TDBParams params{query.from, query.to};
  auto in_list = [&](const char* column, auto begin, auto end, auto stop) {
    std::string list;
    // Stops at the end mark or at the end of the array, so a completely filled array needs no
    // mark. GNO entries 3, 7, 0xFFFF give " AND GNO IN (?, ?)" with 3 and 7 bound. The callers
    // test the first entry beforehand, so the list is not empty.
    for (auto it = begin; it != end && *it != stop; ++it) {
      list += list.empty() ? "?" : ", ?";
      params.push_back(static_cast<int64_t>(*it));
    }
    sql += std::string(" AND ") + column + " IN (" + list + ")";
  };
  // A GNO list takes precedence: LOGHOST and SNO are then ignored. SNO counts only together with a
  // LOGHOST, so a channel list alone does not narrow the search.
  if (query.GNO[0] != 0xFFFF) {
    in_list("GNO", std::begin(query.GNO), std::end(query.GNO), uint16_t{0xFFFF});
  } else if (!query.LOGHOST.empty()) {
    sql += " AND LOGHOST = ?";
    params.push_back(query.LOGHOST);
    if (query.SNO[0] != 0xFF) in_list("SNO", std::begin(query.SNO), std::end(query.SNO), uint8_t{0xFF});
  }
  if (query.TYPE != 0) {
    sql += " AND TYPE = ?";
    params.push_back(static_cast<int64_t>(query.TYPE));
  }
  if (disk != 255) {
    sql += " AND DISK = ?";
    params.push_back(std::to_string(disk));
  }
  sql += " ORDER BY DT";
  // Applied after the ordering, so a limit keeps the earliest rows of the span.
  if (limit > 0) {
    sql += " LIMIT ?";
    params.push_back(static_cast<int64_t>(limit));
  }
  auto q = helper_->OpenQueryParams(sql, params);
  if (!q) return -11;
  results_.clear();
  results_.reserve(static_cast<size_t>(q->RecordCount()));
  for (; !q->Eof(); q->Next()) {
    TFileInfo info;
    info.FILE = q->AsString(0);
    // A double holds any 32-bit number exactly. The step through int64_t makes a negative stored
    // value wrap, so -1 becomes 4294967295; a direct conversion of a negative double to an
    // unsigned type is undefined.
    info.PHYHOST = static_cast<uint32_t>(static_cast<int64_t>(q->AsFloat(1)));
    info.LOGHOST = q->AsString(2);
    info.GNO = static_cast<uint16_t>(q->AsInteger(3));
    info.SNO = static_cast<uint8_t>(q->AsInteger(4));
    info.DT = q->AsFloat(5);
    info.TYPE = static_cast<int32_t>(q->AsInteger(6));
    info.GUID = q->AsString(7);
    info.PORT = static_cast<uint16_t>(q->AsInteger(8));
    results_.push_back(std::move(info));
  }
  return static_cast<int>(results_.size());
}

bool TFileIndexCore::FetchResults(TFileInfo* buffer, size_t size) {
  // The size is in bytes and must match exactly: after a search that returned 3, it is 3 *
  // sizeof(TFileInfo).
  if (size != results_.size() * sizeof(TFileInfo) || (size > 0 && buffer == nullptr)) return false;
  // Assigns to existing objects, so the buffer must hold constructed TFileInfo elements and not
  // raw memory. The list is emptied afterwards, so the same rows cannot be fetched twice.
  std::move(results_.begin(), results_.end(), buffer);
  results_.clear();
  return true;
}

int TFileIndexCore::GetCount() {
  if (!helper_) return 0;
  // An empty table and a failed query both give 0.
  return static_cast<int>(helper_->QueryInteger("SELECT COUNT(*) FROM Data", 0));
}

void TFileIndexCore::GetRecordDays(std::vector<std::string>& list) {
  list.clear();
  if (!helper_) return;
  // Works on the number as text: 45356.6 gives "45356". Five characters are the whole day only for
  // day numbers from 10000 to 99999. No order is requested, so callers should not count on one.
  auto q = helper_->OpenQueryParams("SELECT distinct substr(DT, 1, 5) FROM Data ");
  if (!q) return;
  for (; !q->Eof(); q->Next()) list.push_back(q->AsString(0));
}

TDateTime TFileIndexCore::TimeBound(const char* aggregate, int disk) {
  if (!helper_) return 0;
  // The aggregate becomes part of the statement text, so it must be a fixed function name such as
  // those passed below.
  const std::string sql = std::string("SELECT ") + aggregate + "(DT) FROM Data";
  auto q = disk == 255 ? helper_->OpenQueryParams(sql)
                       : helper_->OpenQueryParams(sql + " WHERE DISK = ?", MakeParams(std::to_string(disk)));
  // An aggregate without grouping returns one row even when nothing matches, and its value is then
  // NULL; the NULL test is what catches an empty table.
  if (!q || q->Eof() || q->IsNull(0)) return 0;
  return q->AsFloat(0);
}

TDateTime TFileIndexCore::GetOldestTime(int disk) {
  return TimeBound("MIN", disk);
}

TDateTime TFileIndexCore::GetNewestTime() {
  return TimeBound("MAX", 255);
}

int TFileIndexCore::ReadGuidFiles(std::vector<std::string>& list) {
  list.clear();
  if (!helper_) return 0;
  auto q = helper_->OpenQueryParams("SELECT GUID, FILE FROM Data ORDER BY DT");
  if (!q) return 0;
  for (; !q->Eof(); q->Next()) list.push_back(q->AsString(0) + "=" + q->AsString(1));
  return static_cast<int>(list.size());
}

int TFileIndexCore::ReadAllRows(std::vector<TFileIndexData>& list, int limit) {
  if (!helper_) return 0;
  std::string sql = "SELECT GUID, DT, GNO, PHYHOST, LOGHOST, PORT, SNO, TYPE, FILE, DISK FROM Data ORDER BY DT";
  TDBParams params;
  if (limit > 0) {
    sql += " LIMIT ?";
    params.push_back(static_cast<int64_t>(limit));
  }
  auto q = helper_->OpenQueryParams(sql, params);
  if (!q) return 0;
  int count = 0;
  // Adds to what the list already holds, unlike ReadGuidFiles, so the count covers this call only.
  for (; !q->Eof(); q->Next(), ++count) {
    TFileIndexData r;
    r.GUID = q->AsString(0);
    r.DT = q->AsFloat(1);
    r.GNO = static_cast<uint16_t>(q->AsInteger(2));
    r.PHYHOST = static_cast<uint32_t>(static_cast<int64_t>(q->AsFloat(3)));
    r.LOGHOST = q->AsString(4);
    r.PORT = static_cast<uint16_t>(q->AsInteger(5));
    r.SNO = static_cast<uint8_t>(q->AsInteger(6));
    r.TYPE = static_cast<uint8_t>(q->AsInteger(7));
    r.FILE = q->AsString(8);
    // Stored as text and read by its leading number: "2" gives 2, and an empty DISK gives 0.
    r.DISK = static_cast<uint8_t>(q->AsInteger(9));
    list.push_back(std::move(r));
  }
  return count;
}

bool TFileIndexCore::ClearAll() {
  // Empties the table only; rows in the queue stay there and are written by the next retry.
  return helper_ && helper_->ClearTable("Data");
}

std::unique_ptr<TFileData> TFileIndexCore::NewFileData() {
  // The new object keeps a plain pointer to this index, so the index must outlive it.
  auto data = std::make_unique<TFileData>(this);
  data->GUID = NewGuidText();
  data->DISK = 0;
  return data;
}

bool TFileIndexCore::IsPendingDelete(const std::string& path) const {
  return std::find(pending_delete_.begin(), pending_delete_.end(), path) != pending_delete_.end();
}

// ---------------------------------------------------------------------------------------------

TFileIndexData TFileData::Row() const {
  TFileIndexData r;
  r.GUID = GUID;
  r.DT = DT;
  r.GNO = GNO;
  r.PHYHOST = PHYHOST;
  r.LOGHOST = LOGHOST;
  r.PORT = 0;
  r.SNO = SNO;
  r.TYPE = TYPE;
  r.FILE = FILE;
  r.DISK = DISK;
  return r;
}

bool TFileData::Add() {
  // Without an index nothing is tried, and the failure is traced in the same way.
  const bool ok = index_ && index_->InsertRow(Row());
  if (!ok) compat::TraceError("AddFile Error.");
  return ok;
}

bool TFileData::AddQueued() {
  // With an index, false means that the row now waits in its queue, although the trace reads the
  // same as for a failed Add.
  const bool ok = index_ && index_->InsertRowQueued(Row());
  if (!ok) compat::TraceError("AddFile Error.");
  return ok;
}

// ---------------------------------------------------------------------------------------------

TStoreIndex::TStoreIndex(const std::string& file, const std::string& library, const std::string& folder_word,
                         int busy_timeout_ms)
    : TFileIndexCore(file, library, busy_timeout_ms), folder_word_(folder_word) {
  // Both journals lie beside the index and share its name: "a.db" gives "a.tsh" and "a.err".
  deleted_rows_journal_ = fs::path(file).replace_extension(".tsh").string();
  failed_files_journal_ = fs::path(file).replace_extension(".err").string();
}

TStoreIndex::~TStoreIndex() {
  // The destructor is defined here because the header only declares TTextLogFile, and the
  // unique_ptr needs the complete type to delete it.
  log_.reset();
}

std::string TStoreIndex::BuildFilePath(const TFileNameData& d) const {
  const auto p = compat::DecodeDateTime(d.start);
  char start[16];
  std::snprintf(start, sizeof start, "%02d%02d%02d%02d%02d%02d", p.year % 100, p.month, p.day, p.hour, p.minute,
                p.second);
  std::string path;
  path += d.drive;
  path += ":\\" + folder_word_ + "\\" + d.host + "\\";
  // Type 1, channel 2, 60 seconds and "mp4" at 2024-03-05 14:25:30 give "1032403051425300060.mp4".
  // ParseFilePath reads by position, so a name reads back correctly only with a one-digit type, a
  // channel of at most 98 and at most 9999 seconds.
  path += std::to_string(d.type) + FormatName("%.2lld", d.channel + 1LL) + start + FormatName("%.4lld", d.seconds) +
          "." + d.extension;
  return path;
}

std::string TStoreIndex::ReplaceSeconds(const std::string& name, int seconds) {
  const int p = LastCharPos(name, '.');
  if (p == -1) return name;
  // The cut keeps the field four characters wide: 75 gives "0075" and 12345 gives "1234". A
  // negative number is taken as unsigned, so -1 gives "4294".
  const std::string digits = FormatName("%.4llu", static_cast<long long>(static_cast<uint32_t>(seconds))).substr(0, 4);
  // With the dot at position 20, the first 15 characters are kept, the four digits follow, and the
  // rest is taken from the dot on. A name without a dot was returned unchanged above.
  return Copy(name, 1, p - 5) + digits + name.substr(static_cast<size_t>(p - 1));
}

void TStoreIndex::SetLogEnabled(bool on) {
  // Switching to the state already set does nothing, so an open log is not replaced.
  if (on == log_enabled_) return;
  log_enabled_ = on;
  if (on)
    log_ = std::make_unique<TTextLogFile>(HomePath(THomeFile::TextLog).string());
  else
    log_.reset();
}

void TStoreIndex::WriteLog(const std::string& text) {
  // The pointer itself is the switch: it is null while logging is off.
  if (log_) log_->Write(text, true);
}

}  // namespace corvel
