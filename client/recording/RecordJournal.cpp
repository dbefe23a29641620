#include "client/recording/RecordJournal.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <set>
#include <sstream>
#include <system_error>

#include "client/core/FileIndex.h"
#include "client/recording/RecordCore.h"
#include "compat/datetime.h"
#include "compat/drives.h"
#include "compat/rawfile.h"

namespace corvel::recjournal {

namespace fs = std::filesystem;

namespace {

// The row gets the path (inserted, or its FILE set); what the index cannot take now waits in the
// queue or the later changes.
void SettleRow(TFileIndex& index, const TFileIndexData& row, std::vector<TRowChange>& later) {
  std::string stored;
  const int found = index.FileOfGuid(row.GUID, &stored);
  if (found == 1) {
    if (stored != row.FILE && !index.UpdateFileName(row.GUID, row.FILE)) later.push_back({false, row.GUID, row.FILE});
    return;
  }
  index.InsertRowQueued(row);
  // The index could not say whether the row is there: a stored row that refuses the insert
  // still gets the name.
  if (found < 0) later.push_back({false, row.GUID, row.FILE});
}

void DropRow(TFileIndex& index, const std::string& guid, std::vector<TRowChange>& later) {
  if (!index.DeleteByGuid(guid)) later.push_back({true, guid, {}});
}

// A number field as WriteJournal writes it, and nothing else.
template <class T>
bool ReadNumber(const std::string& text, T* value) {
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, *value);
  return !text.empty() && error == std::errc() && at == end;
}

// The fields of a journaled row; false when the GUID or the path is empty or a number is not one.
bool ReadRow(const std::string& guid, const std::string& dt, const std::string& type, const std::string& channel,
             const std::string& path, const std::string& host, TFileIndexData* row) {
  int kind = 0, sno = 0;
  if (guid.empty() || path.empty() || !ReadNumber(dt, &row->DT) || !ReadNumber(type, &kind) ||
      !ReadNumber(channel, &sno)) {
    return false;
  }
  row->GUID = guid;
  row->TYPE = static_cast<uint8_t>(kind);
  row->SNO = static_cast<uint8_t>(sno);
  row->FILE = path;
  row->LOGHOST = host;
  return true;
}

// A path as the recorder writes it: a drive letter, ":\FDB\", a host folder and a record file's
// name (kind, channel, start and length in 19 digits, ".MPG"). A line cut inside its path and
// ended by a newline again (a journal copied or edited by hand) names no such file.
bool IsRecordPath(const std::string& path) {
  constexpr size_t kName = 23;
  if (path.size() < 8 + kName || path[0] < 'A' || path[0] > 'Z' || path.compare(1, 6, ":\\FDB\\") != 0) return false;
  const size_t slash = path.size() - kName - 1;
  if (slash <= 7 || path[slash] != '\\' || path.find('\\', 7) != slash) return false;
  for (size_t i = slash + 1; i < slash + 20; ++i)
    if (path[i] < '0' || path[i] > '9') return false;
  return path.compare(slash + 20, 4, ".MPG") == 0;
}

// Another name of the file in its folder with the same stem: a move by link and unlink cut short
// between its steps (by the recorder's stop or by an earlier recovery). Empty when it has none.
fs::path OtherNameOfFile(const fs::path& local) {
  std::error_code ec;
  if (fs::hard_link_count(local, ec) < 2 || ec) return {};
  const std::string name = local.filename().string();
  if (name.size() != 23) return {};
  for (const auto& d : fs::directory_iterator(local.parent_path(), ec)) {
    const std::string n = d.path().filename().string();
    if (n == name || n.size() != 23 || n.compare(0, 15, name, 0, 15) != 0 || n.compare(19, 4, ".MPG") != 0) continue;
    std::error_code same_ec;
    if (fs::equivalent(d.path(), local, same_ec)) return d.path();
  }
  return {};
}

// The file renamed to carry its length; never over another file. The index path it has after.
std::string RenameToLength(TFileIndex& index, const std::string& path, const fs::path& local, int seconds) {
  const std::string renamed = TStoreIndex::ReplaceSeconds(path, seconds);
  std::error_code ec;
  if (renamed != path && !compat::RenameNoReplace(local, LocalFilePath(renamed), ec)) {
    index.WriteLog("改名失败：" + path + " to " + renamed + " ERR: " + std::to_string(ec.value()));
    return path;
  }
  return renamed;
}

// How long the file was written: from its start (on the recorder's clock, which named it) to its
// last change (on the system clock), each taken as a time before now on its own clock, so that a
// recorder's clock set apart from the system's does not count. A name's start may be a second or
// two after the real one (a start in a second whose name was taken takes the next free one): a
// last change up to 2 s before it counts as 0. -1 when it is not known (no change time, or a last
// change long before the start).
double LastedSeconds(const fs::path& local, compat::TDateTime start) {
  const int64_t mtime_ms = compat::FileModifiedMs(local);
  if (mtime_ms < 0) return -1;
  const int64_t now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const double lasted = (compat::Now() - start) * 86400.0 - static_cast<double>(now_ms - mtime_ms) / 1000.0;
  return lasted >= -2 ? std::max(0.0, lasted) : -1;
}

constexpr compat::TDateTime kNoEnd = 2958466.0;  // the day after 9999-12-31

}  // namespace

int64_t FileBytes(const fs::path& path) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  return ec ? -1 : static_cast<int64_t>(size);
}

bool RemoveFile(const fs::path& path) {
  std::error_code ec;
  if (fs::remove(path, ec)) return true;
  return fs::remove(path, ec);  // a second try, as a file held by a scanner may let go
}

TJournal Parse(const std::string& text) {
  TJournal journal;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // The last line of a cut file has no newline: what is left of it may read as a shorter path
    // or host, so it is not taken.
    const bool whole = !in.eof();
    // A journal that went through an editor or a copy with CRLF line ends: the '\r' belongs to
    // the line end, not to its last field.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> f;
    std::istringstream ls(line);
    for (std::string part; std::getline(ls, part, '\t');) f.push_back(part);
    const auto kind = [&](const char* word, size_t fields) {
      return whole && f.size() == fields && f[0] == word && !f[1].empty();
    };
    TFileIndexData row;
    TOpenFile open;
    if (whole && line == "cleaning") {
      journal.cleaning = true;
    } else if (kind("delete", 2) || (kind("rename", 3) && IsRecordPath(f[2]))) {
      journal.changes.push_back({f[0] == "delete", f[1], f.size() > 2 ? f[2] : std::string()});
    } else if (kind("insert", 7) && ReadRow(f[1], f[2], f[3], f[4], f[5], f[6], &row) && IsRecordPath(row.FILE)) {
      journal.claimed[row.FILE] = row.GUID;
      journal.inserts.push_back(std::move(row));
    } else if (whole && f.size() == 8 && ReadRow(f[0], f[1], f[2], f[3], f[6], f[7], &open.row) &&
               ReadNumber(f[4], &open.seconds) && ReadNumber(f[5], &open.written_ms) && IsRecordPath(open.row.FILE)) {
      journal.claimed[open.row.FILE] = open.row.GUID;
      journal.open_files.push_back(std::move(open));
    } else if (journal.rejected++ == 0) {
      journal.first_rejected = line;
    }
  }
  // A rename onto a file another line's row names (or another rename's) would leave two rows on
  // one file: it is not taken, and the row keeps the name it has.
  std::map<std::string, std::string> renamed;  // path -> the GUID of the first rename onto it
  std::erase_if(journal.changes, [&](const TRowChange& c) {
    if (c.remove) return false;
    const auto line = journal.claimed.find(c.path);
    const auto other = renamed.emplace(c.path, c.guid).first;
    if ((line == journal.claimed.end() || line->second == c.guid) && other->second == c.guid) return false;
    if (journal.rejected++ == 0) journal.first_rejected = "rename\t" + c.guid + "\t" + c.path;
    return true;
  });
  return journal;
}

std::vector<TRowChange> KeptChanges(TFileIndex& index, const TJournal& journal) {
  std::vector<TRowChange> kept;
  for (const TRowChange& c : journal.changes) {
    std::string mine;
    if (!c.remove && index.HasRow("FILE", c.path) && !(index.FileOfGuid(c.guid, &mine) == 1 && mine == c.path)) {
      index.WriteLog("恢复：改名的文件已有另一行索引，不改：" + c.guid + " " + c.path);
      continue;
    }
    kept.push_back(c);
  }
  return kept;
}

std::string FileOfStem(TFileIndex& index, const TJournal& journal, const std::string& guid, const std::string& path) {
  const fs::path local = LocalFilePath(path);
  if (local.empty()) return {};
  if (FileBytes(local) >= 0) return path;
  const std::string name = local.filename().string();
  if (name.size() != 23) return {};
  const std::string stem = name.substr(0, 15);
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& d : fs::directory_iterator(local.parent_path(), ec)) {
    const std::string n = d.path().filename().string();
    if (n.size() != 23 || n.compare(0, 15, stem) != 0 || n.compare(19, 4, ".MPG") != 0) continue;
    const std::string candidate = path.substr(0, path.size() - name.size()) + n;
    const auto it = journal.claimed.find(candidate);
    if (it != journal.claimed.end() && it->second != guid) continue;
    std::string mine;
    if (index.HasRow("FILE", candidate) && !(index.FileOfGuid(guid, &mine) == 1 && mine == candidate)) continue;
    found.push_back(candidate);
  }
  if (found.size() > 1) index.WriteLog("恢复：同名文件不止一个，不认领：" + path);
  return found.size() == 1 ? found.front() : std::string();
}

void SettleOpenFiles(TFileIndex& index, const TJournal& journal, std::vector<TRowChange>& later) {
  for (const TOpenFile& open : journal.open_files) {
    TFileIndexData row = open.row;
    const std::string& path = open.row.FILE;
    const fs::path local = LocalFilePath(path);
    if (local.empty()) continue;
    const int64_t size = FileBytes(local);
    if (const fs::path other = size >= 0 ? OtherNameOfFile(local) : fs::path(); !other.empty()) {
      // Killed between the link and the unlink of a move: the file has the name the stop gave it
      // besides its planned one. That name stays (no length is worked out again, which could
      // differ by a second and give it a third name), the planned one goes.
      const std::string other_path =
          path.substr(0, path.size() - local.filename().string().size()) + other.filename().string();
      if (!RemoveFile(local)) index.WriteLog("恢复：删除多余的文件名失败：" + path);
      row.FILE = other_path;
    } else if (size >= 0) {
      if (size < kMinRecordFileBytes) {
        RemoveFile(local);
        DropRow(index, row.GUID, later);
        index.WriteLog("文件小而删除：" + path);
        continue;
      }
      // The file was open when the process ended: its length is the journaled one, plus the
      // time it was still written after that line (its last change, on the same system clock).
      int seconds = open.seconds;
      if (const int64_t mtime_ms = compat::FileModifiedMs(local); mtime_ms >= 0) {
        const int64_t after = std::clamp<int64_t>(mtime_ms - open.written_ms, 0, 5000);
        seconds = static_cast<int>(std::max(0, seconds) + (after + 500) / 1000);
      }
      row.FILE = RenameToLength(index, path, local, seconds);
    } else {
      // Renamed already (the stop was cut short after it), or never created.
      row.FILE = FileOfStem(index, journal, row.GUID, path);
      if (row.FILE.empty()) {
        DropRow(index, row.GUID, later);
        continue;
      }
    }
    SettleRow(index, row, later);
  }
}

void ReplayQueuedRows(TFileIndex& index, const TJournal& journal, std::vector<TRowChange>& later) {
  // An open file's line settled its row already.
  std::set<std::string> settled;
  for (const TOpenFile& open : journal.open_files) settled.insert(open.row.GUID);
  for (const TFileIndexData& queued : journal.inserts) {
    if (!settled.insert(queued.GUID).second) continue;
    TFileIndexData row = queued;
    row.FILE = FileOfStem(index, journal, row.GUID, queued.FILE);
    if (row.FILE.empty()) {
      index.WriteLog("恢复：文件已不在，不补索引：" + queued.FILE);
      DropRow(index, row.GUID, later);
      continue;
    }
    SettleRow(index, row, later);
  }
}

int ListUnlistedFiles(TFileIndex& index, const std::set<std::string>& skip) {
  TFileQuery q;
  q.from = compat::DateOf(index.GetNewestTime());
  q.to = kNoEnd;
  const int n = index.QueryFiles(q, 0, 255);
  if (n < 0) return -1;
  std::vector<TFileInfo> rows(static_cast<size_t>(n));
  if (!index.FetchResults(rows.data(), rows.size() * sizeof(TFileInfo))) return -1;
  std::set<std::string> named = skip;
  for (const auto& r : rows) named.insert(r.FILE);
  for (const auto& r : index.QueuedRows()) named.insert(r.FILE);
  named.insert(index.PendingDeletes().begin(), index.PendingDeletes().end());
  int given = 0;
  for (const compat::Drive& drive : compat::ListDrives()) {
    const std::string letter(1, static_cast<char>('A' + drive.number - 1));
    std::error_code ec;
    for (const auto& host : fs::directory_iterator(drive.root / "FDB", ec)) {
      std::error_code host_ec;
      if (!host.is_directory(host_ec)) continue;
      const std::string host_name = host.path().filename().string();
      for (const auto& f : fs::directory_iterator(host.path(), host_ec)) {
        const std::string name = f.path().filename().string();
        const std::string path = letter + ":\\FDB\\" + host_name + "\\" + name;
        std::error_code file_ec;
        if (!IsRecordPath(path) || named.count(path) > 0 || !f.is_regular_file(file_ec)) continue;
        TFileNameData parts;
        ParseFilePath(name, parts, true);
        if (parts.start < q.from) continue;
        const int64_t size = FileBytes(f.path());
        if (size < 0) continue;
        const double lasted = LastedSeconds(f.path(), parts.start);
        if (const fs::path other = OtherNameOfFile(f.path()); !other.empty()) {
          // A move by link and unlink cut short: one name goes. The one a row names stays, else
          // the one whose length is nearer what the file lasted (the stop's), else the shorter.
          TFileNameData other_parts;
          ParseFilePath(other.filename().string(), other_parts, true);
          const std::string other_path = letter + ":\\FDB\\" + host_name + "\\" + other.filename().string();
          auto off = [&](int seconds) {
            return std::make_pair(lasted >= 0 ? std::abs(seconds - lasted) : 0.0, seconds);
          };
          const bool mine_goes = named.count(other_path) > 0 || off(other_parts.seconds) < off(parts.seconds);
          if (!RemoveFile(mine_goes ? f.path() : other)) continue;
          index.WriteLog("恢复：删除多余的文件名：" + (mine_goes ? path : other_path));
          if (mine_goes) continue;
        }
        // A file whose stop never came (a kill) still has its planned length in its name, a
        // second or more beyond what it lasted; a file that stopped has its length to within a
        // second.
        const int stopped_short = lasted >= 0 && parts.seconds >= lasted + 1 ? static_cast<int>(lasted + 0.5) : -1;
        if (size < kMinRecordFileBytes) {
          // As the stop would have done.
          RemoveFile(f.path());
          index.WriteLog("恢复：无索引的小文件已删除：" + path);
          continue;
        }
        TFileIndexData row;
        row.DT = parts.start;
        row.TYPE = parts.type;
        row.SNO = parts.channel;
        row.LOGHOST = host_name;
        row.FILE = stopped_short >= 0 ? RenameToLength(index, path, f.path(), stopped_short) : path;
        index.QueueRow(row);
        index.WriteLog("恢复：补上文件的索引：" + row.FILE);
        ++given;
      }
    }
  }
  if (given > 0) index.RetryQueuedRows();
  return given;
}

void FinishCleaning(TFileIndex& index, const std::vector<TRowChange>& changes, int open_files) {
  index.PurgeDeletedRows(255);
  // A row whose rename waits names its file's old name: the file is the one of the new name.
  std::map<std::string, std::string> renamed;
  for (const TRowChange& c : changes)
    if (!c.remove) renamed[c.guid] = c.path;
  // The rows the step could have taken: it queried as many of the oldest rows, of any day.
  TFileQuery q;
  q.from = 0;
  q.to = kNoEnd;
  const int n = index.QueryFiles(q, kCleanupStepFiles + std::max(0, open_files), 255);
  if (n <= 0) return;
  std::vector<TFileInfo> rows(static_cast<size_t>(n));
  if (!index.FetchResults(rows.data(), rows.size() * sizeof(TFileInfo))) return;
  std::vector<std::string> gone;
  for (const auto& r : rows) {
    const auto it = renamed.find(r.GUID);
    const fs::path local = LocalFilePath(it != renamed.end() ? it->second : r.FILE);
    if (!local.empty() && FileBytes(local) < 0) gone.push_back(r.GUID);
  }
  if (!gone.empty()) index.DeleteByGuids(gone, 255);
}

}  // namespace corvel::recjournal
