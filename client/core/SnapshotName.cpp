#include "client/core/SnapshotName.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

#include "client/base/HomeLayout.h"
#include "client/core/FileIndex.h"
#include "compat/datetime.h"
#include "compat/debug.h"
#include "compat/drives.h"

namespace corvel {

namespace {

constexpr int kMaxSecondsField = 9999;

std::mutex g_lock;
std::function<int()> g_disk_source;  // guarded by g_lock
// The names handed out in the second whose printed time is g_given_second; names of older
// seconds were written or given up by now, and the disk itself is asked about them.
std::string g_given_second;     // guarded by g_lock
std::set<std::string> g_given;  // guarded by g_lock

// The one picture index of the process, made on first use. Names only read its folder word
// (BuildFilePath is text only), so they never wait for a row being written; its connection is
// used by one row writer at a time (g_rows_lock's g_writing).
TImageIndex& ImageIndex() {
  static TImageIndex index(SnapshotIndexFile());
  return index;
}

// Rows of concurrent callers are written together: the first caller that finds no writer at
// work takes every waiting row into one transaction, so the callers share one commit (one wait
// for the disk) instead of queueing for one each. Every caller returns once its own row is
// stored or has failed.
struct TWaitingRow {
  TFileIndexData row;
  bool done = false;    // guarded by g_rows_lock
  bool stored = false;  // guarded by g_rows_lock
};
std::mutex g_rows_lock;
std::condition_variable g_rows_written;
std::vector<TWaitingRow*> g_waiting_rows;  // guarded by g_rows_lock
bool g_writing = false;                    // guarded by g_rows_lock

int CurrentDiskNumber(const std::function<int()>& source) {
  const int n = source ? source() : 0;
  if (n >= 1 && n <= 26) return n;
  const auto drives = compat::ListDrives();
  return drives.empty() ? 3 : drives.front().number;
}

}  // namespace

void SetCurrentDiskSource(std::function<int()> source) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_disk_source = std::move(source);
}

std::string SnapshotIndexFile() {
  return HomePath(THomeFile::PictureIndex).string();
}

std::string MakeSnapshotNameFor(const std::string& Host, int Channel, int Kind, std::string* IndexPath) {
  std::function<int()> source;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    source = g_disk_source;
  }
  // The disk manager is asked outside the lock: it may take its own.
  const int disk = CurrentDiskNumber(source);

  TFileNameData data;
  data.drive = static_cast<char>(disk + 64);
  data.host = Host;
  data.channel = static_cast<uint8_t>(Channel);
  data.type = static_cast<uint8_t>(Kind);
  data.seconds = 0;
  data.extension = "JPG";

  const TImageIndex& index = ImageIndex();
  // The drive's folder is looked up once, outside the lock (it reads the system's mounts).
  const std::filesystem::path root = compat::DriveRoot(disk);
  if (root.empty()) return {};
  std::filesystem::path local;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    // The time is read under the lock: a caller that read its second before another caller's later
    // one, and took the lock after it, would clear the later second's names and hand one out again.
    data.start = compat::Now();
    // The second as the name prints it, whatever the camera.
    TFileNameData stamp;
    stamp.start = data.start;
    const std::string second = index.BuildFilePath(stamp);
    if (second != g_given_second) {
      g_given_second = second;
      g_given.clear();
    }
    for (int s = 0; s <= kMaxSecondsField && local.empty(); ++s) {
      data.seconds = s;
      const std::string record_path = index.BuildFilePath(data);
      const std::filesystem::path candidate = LocalFilePathOn(root, record_path);
      std::error_code ec;
      if (g_given.count(record_path) != 0 || std::filesystem::exists(candidate, ec)) continue;
      g_given.insert(record_path);
      if (IndexPath) *IndexPath = record_path;
      local = candidate;
    }
  }
  if (local.empty()) return {};
  // The name is ours once handed out: its folder is made outside the lock.
  std::error_code ec;
  std::filesystem::create_directories(local.parent_path(), ec);
  return local.string();
}

bool AddSnapshotRow(const std::string& Host, int Channel, int Kind, const std::string& IndexPath) {
  TWaitingRow mine;
  mine.row.DT = compat::Now();
  mine.row.LOGHOST = Host;
  mine.row.SNO = static_cast<uint8_t>(Channel);
  mine.row.TYPE = static_cast<uint8_t>(Kind);
  mine.row.FILE = IndexPath;
  TImageIndex& index = ImageIndex();

  std::unique_lock<std::mutex> hold(g_rows_lock);
  g_waiting_rows.push_back(&mine);
  while (!mine.done) {
    if (g_writing) {
      g_rows_written.wait(hold);
      continue;
    }
    g_writing = true;
    std::vector<TWaitingRow*> batch;
    batch.swap(g_waiting_rows);
    std::vector<TFileIndexData> rows;
    rows.reserve(batch.size());
    for (const TWaitingRow* w : batch) rows.push_back(w->row);
    hold.unlock();
    const std::vector<bool> stored = index.InsertRows(rows);
    hold.lock();
    for (size_t i = 0; i < batch.size(); ++i) {
      batch[i]->stored = stored[i];
      batch[i]->done = true;
    }
    g_writing = false;
    g_rows_written.notify_all();
  }
  if (!mine.stored) compat::TraceError("AddFile Error.");
  return mine.stored;
}

}  // namespace corvel
