#include "client/core/SnapshotName.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <set>

#include "client/core/FileIndex.h"
#include "compat/datetime.h"
#include "compat/drives.h"
#include "compat/paths.h"

namespace corvel {

namespace {

constexpr int kMaxSecondsField = 9999;

std::mutex g_lock;
std::function<int()> g_disk_source;          // guarded by g_lock
std::unique_ptr<TImageIndex> g_image_index;  // guarded by g_lock; made on first use
// The names handed out in the second whose printed time is g_given_second; names of older
// seconds were written or given up by now, and the disk itself is asked about them.
std::string g_given_second;     // guarded by g_lock
std::set<std::string> g_given;  // guarded by g_lock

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
  return (compat::DataHome() / "piData2.idx").string();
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

  std::lock_guard<std::mutex> hold(g_lock);
  // The time is read under the lock: a caller that read its second before another caller's later
  // one, and took the lock after it, would clear the later second's names and hand one out again.
  data.start = compat::Now();
  if (!g_image_index) g_image_index = std::make_unique<TImageIndex>(SnapshotIndexFile());
  // The second as the name prints it, whatever the camera.
  TFileNameData stamp;
  stamp.start = data.start;
  const std::string second = g_image_index->BuildFilePath(stamp);
  if (second != g_given_second) {
    g_given_second = second;
    g_given.clear();
  }
  for (int s = 0; s <= kMaxSecondsField; ++s) {
    data.seconds = s;
    const std::string record_path = g_image_index->BuildFilePath(data);
    const std::filesystem::path local = LocalFilePath(record_path);
    if (local.empty()) return {};
    std::error_code ec;
    if (g_given.count(record_path) != 0 || std::filesystem::exists(local, ec)) continue;
    std::filesystem::create_directories(local.parent_path(), ec);
    g_given.insert(record_path);
    if (IndexPath) *IndexPath = record_path;
    return local.string();
  }
  return {};
}

bool AddSnapshotRow(const std::string& Host, int Channel, int Kind, const std::string& IndexPath) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (!g_image_index) g_image_index = std::make_unique<TImageIndex>(SnapshotIndexFile());
  auto row = g_image_index->NewFileData();
  row->DT = compat::Now();
  row->LOGHOST = Host;
  row->SNO = static_cast<uint8_t>(Channel);
  row->TYPE = static_cast<uint8_t>(Kind);
  row->FILE = IndexPath;
  return row->Add();
}

}  // namespace corvel
