/*
 * Turns the names of record files back into index rows, and puts a freshly built index in the
 * place of the one in use. WalkDrive does the work for one drive; both thread classes run it drive
 * after drive on a worker, add to an atomic total and set the done flag last. Rebuild and
 * RebuildIndex start such a thread and handle the caller's messages until the flag is up, so
 * message handlers can run in the middle of either call. SwapInRebuiltIndex works on finished
 * index files: it corrects the fresh one against the current one and the disk, and only then
 * renames it into place.
 */
#include "client/recording/IndexRebuild.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "client/base/HomeLayout.h"
#include "client/base/PureAPI.h"
#include "client/core/FileIndex.h"
#include "client/recording/RecordCore.h"
#include "compat/ascii.h"
#include "compat/message.h"

namespace corvel {

namespace fs = std::filesystem;

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// A name of the scheme: type, channel, start and seconds as 19 digits, a dot, the extension.
bool IsRecordName(const std::string& name) {
  return name.size() == 23 && name[19] == '.' && std::all_of(name.begin(), name.begin() + 19, IsDigit);
}

// A host folder named as 10 digits of a non-zero address number: its dotted address.
std::string CoreHost(const std::string& folder) {
  if (folder.size() != 10 || !std::all_of(folder.begin(), folder.end(), IsDigit)) return folder;
  const uint64_t value = std::stoull(folder);
  // Ten digits can exceed 32 bits: "4294967296" is kept as a plain folder name. "3232235777"
  // passes and reaches IntToIP as -1062731519, the same 32 bits.
  if (value == 0 || value > 0xFFFFFFFFull) return folder;
  return IntToIP(static_cast<int32_t>(static_cast<uint32_t>(value)), false);
}

// Nothing in the folder but (at most) its mark.
bool HoldsOnlyItsMark(const fs::path& folder) {
  // A folder that cannot be opened gives no entries but sets ec, so the answer is false and the
  // caller does not remove it as empty.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    if (!compat::AsciiEqualNoCase(e.path().filename().string(), "Desktop.ini") || e.is_directory(ec)) return false;
  }
  return !ec;
}

std::vector<std::string> Sorted(std::vector<std::string> list) {
  std::sort(list.begin(), list.end());
  return list;
}

// Waits for the thread's done flag in 100 ms steps, handling the calling thread's messages.
template <class Thread, class Stop>
void WaitDone(const Thread& thread, Stop stop) {
  // Only polls the flag; joining is left to the thread object's destructor.
  while (!thread.Done() && !stop()) {
    compat::PumpThreadMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

const char* const kCoreWords[] = {"FDB", "PDB", "ADB"};

}  // namespace

int WalkDrive(const std::string& Root, const TIndexWalk& Walk) {
  std::string root = Root;
  if (root.empty() || root.back() != '\\') root += '\\';
  const std::string store = root + Walk.folder_word + "\\";
  const fs::path local_store = LocalFilePath(store);
  std::error_code ec;
  // Checked before the index is opened, so a drive without the store folder leaves the index file
  // alone.
  if (local_store.empty() || !fs::is_directory(local_store, ec)) return 0;
  TFileIndex index(Walk.index_file, Walk.library);
  std::vector<std::string> devices;
  ListSubFolders(local_store.string(), devices);
  int total = 0;
  for (const std::string& device_local : Sorted(devices)) {
    const std::string device = fs::path(device_local).filename().string();
    std::vector<std::string> names;
    for (const char* ext : Walk.pictures ? std::vector<const char*>{"JPG"} : std::vector<const char*>{"MPG", "AVI"}) {
      std::vector<std::string> found;
      ListFilesByExt(device_local, ext, found);
      for (const auto& f : Sorted(found)) names.push_back(fs::path(f).filename().string());
    }
    std::vector<TFileInfo> rows;
    for (const std::string& name : names) {
      // Rows hold the drive-letter form, such as D:\FDB\device\name, while the listing above uses
      // the local path.
      const std::string path = store + device + "\\" + name;
      // A name that is not the scheme's would read as its parts' defaults: it is no record file.
      if (!IsRecordName(name)) continue;
      TFileNameData data;
      ParseFilePath(path, data, false);
      TFileInfo row;
      row.FILE = path;
      row.LOGHOST = Walk.core_rules ? CoreHost(device) : device;
      row.SNO = data.channel;
      row.TYPE = data.type;
      row.DT = data.start;
      rows.push_back(std::move(row));
    }
    if (!rows.empty()) {
      bool added = false;
      // A batch gets up to three attempts; total counts only the rows of batches that were added.
      for (int attempt = 0; attempt < 3 && !added; ++attempt)
        added = index.AddFiles(rows.data(), static_cast<int>(rows.size()), -1);
      if (added) total += static_cast<int>(rows.size());
    } else if (Walk.core_rules && names.empty() && HoldsOnlyItsMark(device_local)) {
      fs::remove_all(device_local, ec);
    }
  }
  return total;
}

// ---- TIndexMgr

TIndexMgr::TIndexMgr() : IndexPath(HomePath(THomeFile::VideoIndex).string()) {}

int TIndexMgr::Rebuild() {
  auto thread = std::make_unique<indexmgr::TBuildIndexThread>(*this);
  WaitDone(*thread, [] { return false; });
  return thread->Total();
}

namespace indexmgr {

// The worker reads Mode and IndexPath from the owner after it has started, so a handler that runs
// during Rebuild must not change them.
TBuildIndexThread::TBuildIndexThread(TIndexMgr& Owner) : owner_(Owner) {
  thread_ = std::thread([this] {
    TIndexWalk walk;
    walk.folder_word = owner_.Mode ? "PDB" : "FDB";
    walk.pictures = owner_.Mode;
    walk.index_file = owner_.IndexPath;
    walk.library = "sqlite.dll";
    std::vector<std::string> drives;
    ListLogicalDrives(drives);
    for (const auto& d : drives) {
      // Tested between drives only: a walk already under way on a drive runs to its end.
      if (terminated_) break;
      total_ += WalkDrive(d, walk);
    }
    // Set after the last addition to total_, so a caller that has seen Done() reads the final
    // count.
    done_ = true;
  });
}

TBuildIndexThread::~TBuildIndexThread() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace indexmgr

// ---- the record core's rebuild

namespace recordcore {

TBuildIndexThread::TBuildIndexThread(TRecordCore& Owner, int Mode) : owner_(Owner), mode_(Mode) {
  thread_ = std::thread([this] {
    std::vector<std::string> drives;
    ListLogicalDrives(drives);
    for (const auto& d : drives) {
      if (terminated_) break;
      total_ += owner_.IndexDrive(d, mode_);
    }
    done_ = true;
  });
}

TBuildIndexThread::~TBuildIndexThread() {
  Terminate();
  // Joining before the members go away matters, as the worker still uses them; the wait can last
  // as long as the current drive's walk.
  if (thread_.joinable()) thread_.join();
}

}  // namespace recordcore

bool SwapInRebuiltIndex(TFileIndexCore* Current, const fs::path& Index, const fs::path& Fresh,
                        const std::vector<std::string>& KeepGuids, std::string* Error) {
  std::error_code ec;
  const auto fail = [&](const std::string& step) {
    if (Error) *Error = step;
    std::error_code ignored;
    fs::remove(Fresh, ignored);
    return false;
  };
  // A path without a local form is neither gone nor there by these two tests: the walk's row for
  // it stays, and a current row for it is carried over only if its GUID is kept.
  const auto file_gone = [&](const std::string& path) {
    const fs::path local = LocalFilePath(path);
    return !local.empty() && !fs::exists(local, ec);
  };
  const auto file_there = [&](const std::string& path) {
    const fs::path local = LocalFilePath(path);
    return !local.empty() && fs::exists(local, ec);
  };
  std::unique_ptr<TFileIndex> own;
  // With no index in use and none on disk, current_rows stays empty and the fresh index only loses
  // its stale rows.
  if (Current == nullptr && fs::exists(Index, ec)) {
    own = std::make_unique<TFileIndex>(Index.string());
    Current = own.get();
  }
  std::vector<TFileIndexData> current_rows;
  if (Current != nullptr) {
    // Rows still queued would be missing from ReadAllRows and so from the new index; giving up
    // keeps the old one.
    if (Current->RetryQueuedRows() > 0) return fail("rows still wait to be written to " + Index.string());
    Current->ReadAllRows(current_rows, 0);
  }
  {
    // The enclosing block closes this index before its file is renamed below.
    TFileIndex fresh(Fresh.string());
    if (!fresh.Connected()) return fail("open " + Fresh.string());
    std::vector<TFileIndexData> fresh_rows;
    fresh.ReadAllRows(fresh_rows, 0);
    std::unordered_map<std::string, std::string> fresh_by_file;  // FILE -> GUID
    std::vector<std::string> drop;
    for (const TFileIndexData& r : fresh_rows) {
      if (file_gone(r.FILE))
        drop.push_back(r.GUID);
      else
        fresh_by_file.emplace(r.FILE, r.GUID);
    }
    const std::unordered_set<std::string> keep(KeepGuids.begin(), KeepGuids.end());
    std::map<int, std::vector<TFileInfo>> add;  // by disk
    // Decides who wins for each file. If the walk found it, its row stands, unless the current
    // GUID is kept and differs: with G1 kept and the walk's row W1 for the same file, W1 is
    // dropped and G1 added. If the walk did not list it, the current row is added when the file
    // exists or the GUID is kept, even without a file.
    for (const TFileIndexData& r : current_rows) {
      const bool kept = keep.count(r.GUID) > 0;
      if (const auto found = fresh_by_file.find(r.FILE); found != fresh_by_file.end()) {
        if (!kept || found->second == r.GUID) continue;
        drop.push_back(found->second);
      } else if (!kept && !file_there(r.FILE)) {
        continue;
      }
      TFileInfo& info = add[r.DISK].emplace_back();
      // Carried over because the recorder finds its rows by GUID; WalkDrive leaves this field
      // unset.
      info.GUID = r.GUID;
      info.FILE = r.FILE;
      info.PHYHOST = r.PHYHOST;
      info.GNO = r.GNO;
      info.LOGHOST = r.LOGHOST;
      info.PORT = r.PORT;
      info.SNO = r.SNO;
      info.DT = r.DT;
      info.TYPE = r.TYPE;
    }
    // Dropping comes before adding, so a replaced row and its successor do not stand side by side
    // for one file.
    if (!drop.empty() && !fresh.DeleteByGuids(drop, 255)) return fail("drop the walk's stale rows");
    for (auto& [disk, rows] : add)
      if (!fresh.AddFiles(rows.data(), static_cast<int>(rows.size()), disk))
        return fail("carry rows into the new index");
  }
  // Rename does not copy, so Fresh must lie on the same file system as Index. An existing Index is
  // replaced only here, after every correction has succeeded.
  fs::rename(Fresh, Index, ec);
  if (ec) return fail("rename " + Fresh.string() + ": " + ec.message());
  return true;
}

int TRecordCore::IndexDrive(const std::string& Root, int Mode) {
  // Also keeps the kCoreWords lookup below within its three entries.
  if (Mode < 0 || Mode > 2) return 0;
  TIndexWalk walk;
  walk.folder_word = kCoreWords[Mode];
  walk.pictures = Mode == 1;
  walk.index_file = (IndexFolder / HomeName(RecordIndexOf(Mode))).string();
  walk.core_rules = true;
  return WalkDrive(Root, walk);
}

int TRecordCore::RebuildIndex(int Mode) {
  if (Mode < 0 || Mode > 2) return 0;
  auto thread = std::make_unique<recordcore::TBuildIndexThread>(*this, Mode);
  WaitDone(*thread, [&] { return thread->Terminated(); });
  const int total = thread->Total();
  thread->Terminate();
  return total;
}

}  // namespace corvel
