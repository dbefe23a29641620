#include "client/core/FileIndex.h"

#include <cstdio>
#include <filesystem>
#include <set>

namespace corvel {
namespace {

namespace fs = std::filesystem;

constexpr TDateTime kNoEnd = 2958466.0;  // the day after 9999-12-31

enum class DeleteOutcome { kDeleted, kFailed, kMissing };

// Deletes the file an index row names; *error_code is the system's code of a failed deletion.
DeleteOutcome DeleteRecordFile(const std::string& file, int* error_code) {
  const fs::path local = LocalFilePath(file);
  if (local.empty()) return DeleteOutcome::kMissing;  // its disk is not on this system
  std::error_code ec;
  if (fs::remove(local, ec)) return DeleteOutcome::kDeleted;
  std::error_code exists_ec;
  if (!fs::exists(fs::symlink_status(local, exists_ec))) return DeleteOutcome::kMissing;
  *error_code = ec.value();
  return DeleteOutcome::kFailed;
}

std::string Format(const char* format, int a, int b = 0, int c = 0) {
  char buf[256];
  std::snprintf(buf, sizeof buf, format, a, b, c);
  return buf;
}

}  // namespace

bool TFileIndex::DeleteOldestDay(int disk, TDateTime* oldest_day, int* rows_found, int* rows_moved) {
  const TDateTime oldest = GetOldestTime(disk);
  if (oldest == 0) return false;
  RetryFailedDeletes(false);
  *oldest_day = oldest;

  TFileQuery query;
  query.from = compat::DateOf(oldest);
  std::set<fs::path> open;
  if (open_files_) {
    for (const auto& file : open_files_()) {
      const fs::path local = LocalFilePath(file);
      if (!local.empty()) open.insert(local.lexically_normal());
    }
    // The oldest rows of any day: those of open files are passed over below, and the step takes
    // the day of the first one left.
    query.to = kNoEnd;
  } else {
    query.to = query.from + 1;
    const TDateTime now = compat::Now();
    if (query.from == compat::DateOf(now)) query.to = now - 1.0 / 24;  // spare the files being written
  }
  int found = QueryFiles(query, kCleanupStepFiles + static_cast<int>(open.size()), disk);
  if (found <= 0) {
    *rows_found = found;
    *rows_moved = 0;
    return false;
  }
  std::vector<TFileInfo> rows(static_cast<size_t>(found));
  if (!FetchResults(rows.data(), rows.size() * sizeof(TFileInfo))) {
    WriteLog("删除数据时，取文件表失败！");
    return false;
  }
  if (!unjournaled_.empty()) {
    const std::set<std::string> dealt(unjournaled_.begin(), unjournaled_.end());
    std::erase_if(rows, [&](const TFileInfo& r) { return dealt.count(r.GUID) > 0; });
    found = static_cast<int>(rows.size());
    if (found == 0) {
      *rows_found = 0;
      *rows_moved = 0;
      return false;
    }
  }
  if (renamed_) {
    // A row whose file was renamed while the index was busy names the file's old name: the file
    // goes under its new one, and so its row with it.
    const std::map<std::string, std::string> renamed = renamed_();
    for (auto& r : rows) {
      const auto it = renamed.find(r.GUID);
      if (it != renamed.end()) r.FILE = it->second;
    }
  }
  if (open_files_) {
    std::erase_if(rows, [&](const TFileInfo& r) {
      const fs::path local = LocalFilePath(r.FILE);
      return !local.empty() && open.count(local.lexically_normal()) > 0;
    });
    if (!rows.empty()) {
      const TDateTime day = compat::DateOf(rows.front().DT);
      std::erase_if(rows, [&](const TFileInfo& r) { return compat::DateOf(r.DT) != day; });
      if (rows.size() > static_cast<size_t>(kCleanupStepFiles)) rows.resize(kCleanupStepFiles);
      *oldest_day = rows.front().DT;
    }
    found = static_cast<int>(rows.size());
    if (found == 0) {
      WriteLog("没有可删除的文件：都在录像中。");
      *rows_found = 0;
      *rows_moved = 0;
      return false;
    }
  }

  TFileIndexCore deleted_rows(deleted_rows_journal_, Library(), BusyTimeout());
  TFileIndexCore failed_files(failed_files_journal_, Library(), BusyTimeout());
  WriteLog("将删除的文件数：" + std::to_string(found));
  for (const auto& row : rows) {
    int error_code = 0;
    std::string outcome;
    switch (DeleteRecordFile(row.FILE, &error_code)) {
      case DeleteOutcome::kDeleted:
        outcome = "已删除文件";
        break;
      case DeleteOutcome::kFailed: {
        if (!IsPendingDelete(row.FILE)) pending_delete_.push_back(row.FILE);
        if (!failed_files.HasRow("FILE", row.FILE)) {
          auto data = failed_files.NewFileData();
          data->DT = row.DT;
          data->TYPE = static_cast<uint8_t>(row.TYPE);
          data->FILE = row.FILE;
          if (!data->Add()) WriteLog("记录删除出错的文件失败！");
        }
        WriteLog(Format("删除文件失败：原因%d", error_code));
        outcome = "已转移文件";
        break;
      }
      case DeleteOutcome::kMissing:
        outcome = "文件不存在";
        break;
    }
    WriteLog(outcome + ": " + row.FILE);
  }

  bool written = false;
  for (int attempt = 1; attempt <= 3 && !written; ++attempt) {
    written = deleted_rows.AddFiles(rows.data(), found, -1);
    WriteLog("写入临时索引: " + std::to_string(attempt));
  }
  if (!written) {
    // The files are gone (or journaled as failed): their rows must go all the same. Straight
    // from the index, or, when that cannot be written either, at a later purge.
    std::vector<std::string> guids;
    guids.reserve(rows.size());
    for (const auto& r : rows) guids.push_back(r.GUID);
    if (!DeleteByGuids(guids, disk)) {
      WriteLog("临时索引与索引都写不了，稍后删除索引：" + std::to_string(guids.size()));
      unjournaled_.insert(unjournaled_.end(), guids.begin(), guids.end());
      purge_pending_ = true;
    }
  }
  *rows_found = found;
  *rows_moved = written ? found : 0;
  return written;
}

bool TFileIndex::HasDeletedRowsJournal() const {
  std::error_code ec;
  return fs::exists(deleted_rows_journal_, ec);
}

bool TFileIndex::PurgeDeletedRows(int disk) {
  if (!unjournaled_.empty() && DeleteByGuids(unjournaled_, disk)) unjournaled_.clear();
  if (!HasDeletedRowsJournal()) {
    purge_pending_ = !unjournaled_.empty();
    return false;
  }
  const uint32_t t0 = compat::GetTickCount();
  WriteLog("开始同步索引文件！");
  TFileIndexCore journal(deleted_rows_journal_, Library(), BusyTimeout());
  std::vector<TFileIndexData> rows;
  const int n = journal.ReadAllRows(rows, 0);
  WriteLog(Format("将删除的索引有%d个。", n));
  bool deleted = false;
  int deleted_count = 0;
  if (n > 0) {
    std::vector<std::string> guids;
    guids.reserve(rows.size());
    for (const auto& r : rows) guids.push_back(r.GUID);
    for (int attempt = 1; attempt <= 3 && !deleted; ++attempt) {
      deleted = DeleteByGuids(guids, disk);
      WriteLog(Format("执行删除索引%d次。", attempt));
    }
    if (deleted) deleted_count = n;
  }
  // Rows that did not leave the index stay journaled (their files are gone): the next purge
  // takes them, and none of them stays on the timeline until the next clean-up.
  if (n > 0 && !deleted) {
    purge_pending_ = true;
  } else {
    purge_pending_ = !journal.ClearAll() || !unjournaled_.empty();
  }
  rows.clear();
  WriteLog(Format("已删除索引%d个,失败%d个,用时%d。", deleted_count, n - deleted_count,
                  static_cast<int>((compat::GetTickCount() - t0) / 1000)));
  return deleted;
}

void TFileIndex::RetryFailedDeletes(bool at_start) {
  std::error_code ec;
  if (!fs::exists(failed_files_journal_, ec)) return;
  if (at_start) WriteLog("启动时删除失败的文件。");
  WriteLog("将删除错误的文件！");
  TFileIndexCore journal(failed_files_journal_, Library(), BusyTimeout());
  std::vector<std::string> pairs;
  const int n = journal.ReadGuidFiles(pairs);
  WriteLog(Format("将删除的错误有%d个。", n));
  int count = 0;
  for (const auto& pair : pairs) {
    const auto eq = pair.find('=');
    const std::string guid = pair.substr(0, eq);
    const std::string file = eq == std::string::npos ? std::string() : pair.substr(eq + 1);
    int error_code = 0;
    bool settled = true;
    switch (DeleteRecordFile(file, &error_code)) {
      case DeleteOutcome::kDeleted:
        if (journal.DeleteByGuid(guid)) ++count;
        WriteLog("已删除文件: " + file);
        break;
      case DeleteOutcome::kFailed:
        WriteLog("文件删除失败:" + file + "," + std::to_string(error_code));
        if (!IsPendingDelete(file)) pending_delete_.push_back(file);  // known again after a restart
        settled = false;
        break;
      case DeleteOutcome::kMissing:
        if (journal.DeleteByGuid(guid)) ++count;
        WriteLog("文件不存在: " + file);
        break;
    }
    if (settled) std::erase(pending_delete_, file);
  }
  if (count == n) {
    journal.ClearAll();
    pending_delete_.clear();
  }
  WriteLog("删除错误的文件完成！");
}

}  // namespace corvel
