#include "client/recording/RecordCore.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>

#include "client/base/HomeLayout.h"
#include "client/base/PureAPI.h"
#include "client/base/TextLogFile.h"
#include "client/core/FileIndex.h"
#include "client/core/Translation.h"
#include "client/recording/IndexRebuild.h"
#include "client/recording/RecordJournal.h"
#include "client/recording/RecordPlan.h"
#include "compat/atomicfile.h"
#include "compat/drives.h"
#include "compat/paths.h"
#include "compat/rawfile.h"
#include "plugins/common/MakeCode.h"
#include "support/common/ComObjectAPI.h"

namespace corvel {

namespace fs = std::filesystem;
using compat::TDateTime;

namespace {

constexpr int kIndexBusyMs = 250;  // the recorder does not wait long for a busy index: it queues
constexpr const char* kJournalName = "recordings.jnl";
constexpr int kFreeNameTries = 60;          // seconds a start looks ahead for a free file name
constexpr uint32_t kStemMemoryMs = 10000;   // how long a started file's stem stays taken in memory
constexpr uint32_t kJournalToldMs = 60000;  // a journal that cannot be written is told once a minute

std::string DayText(TDateTime value) {
  const auto p = compat::DecodeDateTime(value);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", p.year, p.month, p.day);
  return text;
}

// A host text that names one folder and nothing else.
bool IsFolderName(const std::string& host) {
  return !host.empty() && host != "." && host != ".." && host.find_first_of("/\\:") == std::string::npos &&
         host.find('\0') == std::string::npos;
}

using recjournal::FileBytes;
using recjournal::RemoveFile;

// A rename never replaces a file: an existing target fails with EEXIST.
using compat::RenameNoReplace;

// The first 15 characters of a record file's name: kind, channel and start. Two files of one
// folder never share it, so a file whose length digits changed is found again by it.
std::string StemOf(const fs::path& local) {
  return (local.parent_path() / local.filename().string().substr(0, 15)).string();
}

}  // namespace

std::string GetRecordTypeName(int Type) {
  switch (Type & 0x7F) {
    case 1:
      return TranslateText("Plan");
    case 2:
      return TranslateText("Handle");
    case 3:
      return TranslateText("Motion");
    case 4:
      return TranslateText("Alarm");
    case 6:
      return TranslateText("Backup");
    default:
      return TranslateText("unKnow");
  }
}

int DayOfWeek(TDateTime Value) {
  // Day 0 (1899-12-30) was a Saturday.
  const int64_t day = static_cast<int64_t>(std::floor(Value));
  return static_cast<int>(((day + 6) % 7 + 7) % 7) + 1;
}

// ---------------------------------------------------------------------------------------------

// One recording of the work list.
// One record file of a recording: its row's GUID, its path as the index holds it and on the disk,
// its start.
struct TRecordThread::RecordFile {
  std::string guid;
  std::string index_path;
  fs::path local_path;
  TDateTime start = 0;
};

struct TRecordThread::Entry {
  TNetDVRDataBase* reader = nullptr;
  TSessionPtr session;  // keeps the reader's session alive while it records
  uint64_t id = 0;
  uint8_t type = 0;
  bool owned = false;  // the recorder hands the reader back when the recording ends
  bool held = false;   // a reader it does not own: its InUse count is raised while listed
  // guarded by lock_:
  bool manual_on = false;       // a manual recording runs until StopRecording
  bool stop_requested = false;  // StopRecording: the file stops on the next pass
  TDateTime trigger = 0;
  // written by the recorder thread under lock_ (so Snapshot may read them), read by it freely:
  std::string guid;
  std::string index_path;  // the path as the index holds it
  fs::path local_path;
  TDateTime start = 0;
  bool has_file = false;
  // The fields above, taken or set together.
  RecordFile CurrentFile() const { return {guid, index_path, local_path, start}; }
  void SetFile(RecordFile f) {
    guid = std::move(f.guid);
    index_path = std::move(f.index_path);
    local_path = std::move(f.local_path);
    start = f.start;
  }
  // A split's file being closed, from the journal line that lists it with its successor until
  // its rename: journaled as open, so a kill meanwhile leaves both files found.
  std::optional<RecordFile> closing;
  bool announced = false;    // notification 4 went out
  uint32_t queued_tick = 0;  // when StartQueued first saw it
};

struct TRecordThread::SwapRequest {
  fs::path index;
  fs::path fresh;
  std::promise<std::pair<bool, std::string>> done;
};

// What a step collected to send out once the lock is released.
struct TRecordThread::Pending {
  struct Notice {
    WPARAM code;
    uint64_t id;
  };
  struct Event {
    int code;
    uint8_t value;
    TNetDVRDataBase* reader;
  };
  std::vector<Notice> notices;
  std::vector<Event> events;
  std::vector<EntryPtr> released;  // owned readers to hand back after the events
  std::vector<EntryPtr> let_go;    // readers of others whose InUse count drops after the events
  bool journal_dirty = false;
  void Notify(WPARAM code, uint64_t id) { notices.push_back({code, id}); }
  void Raise(int code, uint8_t value, TNetDVRDataBase* reader) { events.push_back({code, value, reader}); }
};

TRecordThread::TRecordThread(TRecordCore& Owner) : owner_(Owner) {
  thread_ = std::thread([this] { Execute(); });
}

TRecordThread::~TRecordThread() {
  Terminate();
  if (thread_.joinable()) thread_.join();
  // A thread that ended at its start left its lists as they were.
  for (const auto& e : work_) {
    if (e->held) e->reader->InUse--;
  }
}

void TRecordThread::Terminate() {
  {
    std::lock_guard<std::mutex> g(wait_lock_);
    terminated_ = true;
  }
  wake_.notify_all();
}

bool TRecordThread::WaitPass(int ms) {
  std::unique_lock<std::mutex> g(wait_lock_);
  const bool woken = wake_.wait_for(g, std::chrono::milliseconds(ms), [this] {
    return terminated_.load() || swap_pending_.load() || stop_pending_.load();
  });
  if (!woken || terminated_) return !woken;
  // A stop asked for: the wait ends and the next pass closes the file without the rest of it.
  if (stop_pending_.exchange(false) && !swap_pending_) return true;
  // A swap woke the wait: it is served at once, then the rest of the wait runs on.
  g.unlock();
  ServeSwap();
  g.lock();
  return !wake_.wait_for(g, std::chrono::milliseconds(ms), [this] { return terminated_.load(); });
}

bool TRecordThread::SwapIndex(const fs::path& Index, const fs::path& Fresh, std::chrono::milliseconds Timeout,
                              std::string* Error) {
  if (index_error_) {  // the thread ended at its start: nobody would serve it
    if (Error) *Error = "the recorder stopped at its damaged index";
    return false;
  }
  auto request = std::make_shared<SwapRequest>();
  request->index = Index;
  request->fresh = Fresh;
  std::future<std::pair<bool, std::string>> done = request->done.get_future();
  {
    std::lock_guard<std::mutex> g(lock_);
    if (swap_) {
      if (Error) *Error = "another index swap is pending";
      return false;
    }
    swap_ = request;
  }
  {
    std::lock_guard<std::mutex> g(wait_lock_);
    swap_pending_ = true;
  }
  wake_.notify_all();
  if (done.wait_for(Timeout) != std::future_status::ready) {
    std::lock_guard<std::mutex> g(lock_);
    if (swap_ == request) {  // not taken: withdrawn, the old index stays
      swap_.reset();
      if (Error) *Error = "the recorder did not take the index swap in time";
      return false;
    }
  }
  // Taken: the thread finishes it (it holds no lock a caller needs meanwhile).
  const std::pair<bool, std::string> result = done.get();
  if (!result.first && Error) *Error = result.second;
  return result.first;
}

void TRecordThread::ServeSwap() {
  std::shared_ptr<SwapRequest> request;
  {
    std::lock_guard<std::mutex> g(lock_);
    request = std::move(swap_);
    swap_.reset();
  }
  {
    std::lock_guard<std::mutex> g(wait_lock_);
    swap_pending_ = false;
  }
  if (!request) return;
  std::unique_ptr<TFileIndex>* slot = nullptr;
  for (std::unique_ptr<TFileIndex>* s : {&video_, &alarm_})
    if (*s && fs::path((*s)->FileName()) == request->index) slot = s;
  RetryIndexWork();
  std::vector<std::string> keep;
  for (const auto& e : WorkCopy())
    if (e->has_file) keep.push_back(e->guid);
  for (const auto& op : later_ops_) keep.push_back(op.guid);
  std::string error;
  const bool ok =
      SwapInRebuiltIndex(slot != nullptr ? slot->get() : nullptr, request->index, request->fresh, keep, &error);
  if (ok && slot != nullptr) {
    const bool logging = slot == &video_;
    *slot = std::make_unique<TFileIndex>(request->index.string(), "", kIndexBusyMs);
    if (logging) {
      (*slot)->SetLogEnabled(true);
      AskOpenFiles();
    }
  }
  if (!ok) DebugError("[Vqz]index swap: " + error);
  request->done.set_value({ok, error});
}

void TRecordThread::RequestReload() {
  weekday_ = 255;
  reload_pending_ = true;
}

void TRecordThread::RequestDiskChange() {
  change_disk_pending_ = true;
}

bool TRecordThread::AddRecording(TNetDVRDataBase* Reader, TSessionPtr Session) {
  if (Reader == nullptr) return true;
  std::lock_guard<std::mutex> g(lock_);
  const uint8_t type = Reader->RecordType;
  if (type == 4 || type == 2) {
    for (const auto& e : work_) {
      // A stopped manual recording whose file is still being closed does not hold a new start.
      if (e->type == type && (type != 2 || e->manual_on) && e->reader->SameStream(Reader)) {
        if (type == 4) e->trigger = compat::Now();
        return true;
      }
    }
  }
  auto e = std::make_shared<Entry>();
  e->reader = Reader;
  e->session = std::move(Session);
  e->id = next_id_++;
  e->type = type;
  e->owned = type != 2;
  e->manual_on = type == 2;
  // The cell may release its reader at any time; the stream manager frees none whose count is
  // raised, so the reader stays until the recorder let go of it.
  if (!e->owned) {
    Reader->InUse++;
    e->held = true;
  }
  e->trigger = compat::Now();
  work_.push_back(e);
  start_.push_back(e);
  return true;
}

void TRecordThread::StopRecording(TNetDVRDataBase* Reader) {
  {
    std::lock_guard<std::mutex> g(lock_);
    for (const auto& e : work_) {
      if (e->reader == Reader) {
        e->stop_requested = true;
        e->manual_on = false;
      }
    }
  }
  {
    std::lock_guard<std::mutex> g(wait_lock_);
    stop_pending_ = true;
  }
  wake_.notify_all();
}

TNetDVRDataBase* TRecordThread::FindRecording(const TNetDVRBase* Session, int Type, int Channel) {
  std::lock_guard<std::mutex> g(lock_);
  for (const auto& e : work_) {
    if (e->reader->Session == Session && e->type == Type && e->reader->Channel == Channel) return e->reader;
  }
  return nullptr;
}

bool TRecordThread::SetTriggerTime(TNetDVRDataBase* Reader, TDateTime When) {
  std::lock_guard<std::mutex> g(lock_);
  for (const auto& e : work_) {
    if (e->reader == Reader) {
      e->trigger = When;
      return true;
    }
  }
  return false;
}

std::vector<TRecordingInfo> TRecordThread::Snapshot() {
  std::vector<TRecordingInfo> rows;
  std::lock_guard<std::mutex> g(lock_);
  rows.reserve(work_.size());
  for (const auto& e : work_) {
    TRecordingInfo r;
    r.Id = e->id;
    r.Reader = e->reader;
    r.Host = e->reader->Host;
    r.Port = e->reader->Port;
    r.Channel = e->reader->Channel;
    r.Sub = e->reader->Sub;
    r.RecordType = e->type;
    r.Recording = e->reader->Recording;
    r.Opened = e->reader->Opened;
    r.DeviceActive = e->session ? e->session->Active.load() : e->reader->IsDeviceActive();
    r.RecordStart = e->has_file ? e->start : 0;
    r.FileName = e->has_file ? e->index_path : std::string();
    r.Seconds = e->reader->GetRecordSeconds();
    rows.push_back(std::move(r));
  }
  return rows;
}

int TRecordThread::RecordingCount() {
  std::lock_guard<std::mutex> g(lock_);
  return static_cast<int>(work_.size() + leaving_.size());
}

std::vector<TRecordThread::EntryPtr> TRecordThread::WorkCopy() {
  std::lock_guard<std::mutex> g(lock_);
  return work_;
}

void TRecordThread::Remove(const EntryPtr& e) {
  std::lock_guard<std::mutex> g(lock_);
  work_.erase(std::remove(work_.begin(), work_.end(), e), work_.end());
  start_.erase(std::remove(start_.begin(), start_.end(), e), start_.end());
}

void TRecordThread::Flush(Pending& out) {
  if (out.journal_dirty) {
    WriteJournal();
    out.journal_dirty = false;
  }
  if (owner_.OnRecordEvent) {
    for (const auto& ev : out.events) {
      try {
        owner_.OnRecordEvent(&owner_, ev.code, ev.value, ev.reader);
      } catch (...) {
        DebugError("[Vqz]record event handler threw");
      }
    }
  }
  out.events.clear();
  for (const auto& e : out.released) {
    if (owner_.Streams) {
      owner_.Streams->RemoveReader(e->reader);
      owner_.Streams->ReleaseReader(e->reader);
    } else {
      delete e->reader;
    }
  }
  out.released.clear();
  // The last touch of another's reader: under the recorder lock, so that a caller that sees the
  // recording gone (RecordingCount) may free it.
  if (!out.let_go.empty()) {
    std::lock_guard<std::mutex> g(lock_);
    for (const auto& e : out.let_go) {
      if (e->held) {
        e->held = false;
        e->reader->InUse--;
      }
      leaving_.erase(std::remove(leaving_.begin(), leaving_.end(), e), leaving_.end());
    }
  }
  out.let_go.clear();
  // Posted last: a notification 5 comes once the reader is let go.
  const HWND wnd = owner_.NotifyWindow;
  if (wnd != nullptr && compat::IsWindowVisible(wnd)) {
    for (const auto& n : out.notices) compat::PostMessage(wnd, WM_RECORD_TASK_STATE, n.code, static_cast<LPARAM>(n.id));
  }
  out.notices.clear();
}

// ---- files

int TRecordThread::SplitAfter() const {
  const int split = owner_.SplitSeconds;
  return split > 0 ? split : owner_.RecordLen * 60;
}

void TRecordThread::SetHasFile(Entry& e, bool on) {
  std::lock_guard<std::mutex> g(lock_);
  e.has_file = on;
}

bool TRecordThread::NameTaken(const fs::path& local) {
  // The stem, not only the name: a file of the same stem that stopped already carries other
  // length digits, and this one's rename to the same length would meet it.
  const std::string stem = StemOf(local);
  {
    std::lock_guard<std::mutex> g(lock_);
    // A split's own file counts: the next one never takes its stem.
    for (const auto& other : work_) {
      if (other->has_file && StemOf(other->local_path) == stem) return true;
      if (other->closing && StemOf(other->closing->local_path) == stem) return true;
    }
  }
  const uint32_t now = compat::GetTickCount();
  while (!recent_stems_.empty() && now - recent_stems_.front().first > kStemMemoryMs) recent_stems_.pop_front();
  for (const auto& [tick, used] : recent_stems_)
    if (used == stem) return true;
  std::error_code ec;
  return fs::exists(local, ec);
}

bool TRecordThread::NextFileName(const Entry& e, std::string* path, fs::path* local, TDateTime* start) {
  TNetDVRDataBase* r = e.reader;
  const uint8_t disk = owner_.RecordDisk;
  if (disk < 1 || disk > 26 || !IsFolderName(r->Host)) return false;
  TFileNameData name;
  name.drive = static_cast<char>('A' + disk - 1);
  name.host = r->Host;
  name.channel = static_cast<uint8_t>(r->Channel);
  name.type = e.type >= 1 && e.type <= 4 ? e.type : 0;
  name.start = compat::Now();
  name.seconds = SplitAfter();
  name.extension = "MPG";
  *path = video_->BuildFilePath(name);
  *local = LocalFilePath(*path);
  // A name holds no stream: a channel's main and sub stream recorded from the same second would
  // get one name and write one file (and a file still waiting for its rename would be written
  // over). The later start takes the next second whose name is free.
  for (int k = 0; k < kFreeNameTries && !local->empty() && NameTaken(*local); ++k) {
    name.start += 1.0 / 86400.0;
    *path = video_->BuildFilePath(name);
    *local = LocalFilePath(*path);
  }
  if (local->empty()) return false;
  std::error_code ec;
  fs::create_directories(local->parent_path(), ec);
  *start = name.start;
  recent_stems_.emplace_back(compat::GetTickCount(), StemOf(*local));
  return true;
}

void TRecordThread::QueueFileRow(const Entry& e, Pending& out) {
  TNetDVRDataBase* r = e.reader;
  TFileIndexData row;
  row.GUID = e.guid;
  row.DT = e.start;
  row.LOGHOST = r->Host;
  row.SNO = static_cast<uint8_t>(r->Channel);
  row.TYPE = e.type >= 1 && e.type <= 4 ? e.type : 0;
  row.FILE = e.index_path;
  // Written with the pass's other rows in one transaction (RetryIndexWork); journaled until
  // then, and kept while the index is busy: the file goes on.
  video_->QueueRow(row);
  queued_rows_ = video_->QueuedRowCount() + static_cast<int>(later_ops_.size());
  r->IndexKey = e.guid;
  out.Notify(kNoticeFileStarted, e.id);
  compat::MarkFolder(e.local_path.parent_path().parent_path(),
                     {compat::ProgramDir() / compat::ProgramName(), 0, "视频录像文件",
                      (compat::ProgramDir() / compat::ProgramName()).string() + ",0"});
  compat::MarkFolder(e.local_path.parent_path(), {compat::ProgramDir() / "Skinpack.dll", 0, "主机:" + r->Host,
                                                  (compat::ProgramDir() / "Skinpack.dll").string() + ",112"});
}

bool TRecordThread::StartFile(Entry& e, Pending& out) {
  TNetDVRDataBase* r = e.reader;
  if (e.has_file) return true;       // one file at a time: a second start would orphan the first
  if (ReaderTaken(e)) return false;  // the reader's one file is another recording's
  bool ok = false;
  std::string path;
  fs::path local;
  TDateTime start = 0;
  if (NextFileName(e, &path, &local, &start)) {
    // Journaled before it exists, so that a kill at any later point finds it.
    {
      std::lock_guard<std::mutex> g(lock_);
      e.SetFile({NewGuidText(), path, local, start});
      e.has_file = true;
    }
    WriteJournal();
    if (r->StartRecord(local.string(), e.type == 4)) {
      QueueFileRow(e, out);
      ok = true;
    } else {
      DebugLog("[Vqz]StartFile: no recording for " + path);
      SetHasFile(e, false);
      out.journal_dirty = true;
    }
  }
  r->WriteFailed = false;
  return ok;
}

bool TRecordThread::SplitFile(Entry& e, Pending& out) {
  TNetDVRDataBase* r = e.reader;
  std::string path;
  fs::path local;
  TDateTime start = 0;
  if (!e.has_file || !r->Recording || !NextFileName(e, &path, &local, &start)) {
    StopFile(e, out);
    return StartFile(e, out);
  }
  // Both files are journaled before the new one exists: a kill at any later point leaves the
  // old one renamed to its length by the recovery and the new one found, or dropped.
  {
    std::lock_guard<std::mutex> g(lock_);
    e.closing = e.CurrentFile();
    e.SetFile({NewGuidText(), path, local, start});
  }
  WriteJournal();
  int seconds = 0;
  if (!r->SwitchRecordFile(local.string(), &seconds)) {
    DebugLog("[Vqz]SplitFile: no switch to " + path);
    {
      std::lock_guard<std::mutex> g(lock_);
      e.SetFile(*e.closing);
      e.closing.reset();
    }
    StopFile(e, out);
    return StartFile(e, out);
  }
  FinishFile(*e.closing, seconds, out);
  {
    std::lock_guard<std::mutex> g(lock_);
    e.closing.reset();
  }
  out.journal_dirty = true;
  out.Notify(kNoticeFileCompleted, e.id);
  out.Raise(REC_EVENT_STATE, 0, r);
  QueueFileRow(e, out);
  r->WriteFailed = false;
  return true;
}

bool TRecordThread::FinishFile(const RecordFile& file, int seconds, Pending& out) {
  const std::string& guid = file.guid;
  const std::string& index_path = file.index_path;
  const fs::path& local = file.local_path;
  const std::string new_path = TStoreIndex::ReplaceSeconds(index_path, seconds);
  if (FileBytes(local) < kMinRecordFileBytes) {
    RemoveFile(local);
    // A stored row goes with the pass's other changes (RetryIndexWork).
    if (!video_->DropQueuedRow(guid)) later_ops_.push_back({true, guid, {}});
    video_->WriteLog("文件小而删除：" + index_path);
    return true;
  }
  if (video_->IsPendingDelete(index_path) || new_path == index_path) return false;
  const fs::path new_local = LocalFilePath(new_path);
  std::error_code ec;
  // Never over another file: one of that name keeps it, and this one keeps its own name.
  if (!RenameNoReplace(local, new_local, ec) && ec != std::errc::file_exists) RenameNoReplace(local, new_local, ec);
  if (ec) {
    char line[600];
    std::snprintf(line, sizeof line, "改名失败：%s to %s ERR: %d", index_path.c_str(), new_path.c_str(), ec.value());
    video_->WriteLog(line);
    // A drive that refuses the rename's flag and hard links too (vfat, many FUSE servers) leaves
    // every file its planned length: the operator is told, once for the drive.
    const int error = ec.value();
    const char drive = index_path.empty() ? ' ' : index_path[0];
    if ((error == EPERM || error == ENOSYS || error == EOPNOTSUPP) &&
        rename_refused_told_.find(drive) == std::string::npos) {
      rename_refused_told_ += drive;
      out.Raise(REC_EVENT_RENAME_REFUSED, static_cast<uint8_t>(drive), nullptr);
    }
    return false;
  }
  // The file has its new name: its row follows with the pass's other changes.
  if (!video_->RenameQueuedRow(guid, new_path)) later_ops_.push_back({false, guid, new_path});
  return true;
}

bool TRecordThread::StopFile(Entry& e, Pending& out) {
  TNetDVRDataBase* r = e.reader;
  bool result = false;
  // Only the entry's own file: the reader may record for another entry since.
  if (e.has_file) {
    const int seconds = r->GetRecordSeconds();
    r->StopRecord(true);
    result = FinishFile(e.CurrentFile(), seconds, out);
    SetHasFile(e, false);
    out.journal_dirty = true;
    out.Notify(kNoticeFileCompleted, e.id);
  }
  out.Raise(REC_EVENT_STATE, 0, r);
  return result;
}

void TRecordThread::EndRecording(const EntryPtr& e, Pending& out) {
  Remove(e);
  if (e->owned) {
    out.released.push_back(e);
  } else {
    {
      std::lock_guard<std::mutex> g(lock_);
      leaving_.push_back(e);
    }
    out.let_go.push_back(e);
  }
}

// ---- the pass

bool TRecordThread::ReaderTaken(const Entry& e) {
  std::lock_guard<std::mutex> g(lock_);
  for (const auto& other : work_) {
    if (other.get() != &e && other->reader == e.reader && (other->has_file || other->closing)) return true;
  }
  return false;
}

void TRecordThread::StartQueued(Pending& out) {
  std::vector<EntryPtr> queued;
  {
    std::lock_guard<std::mutex> g(lock_);
    queued.swap(start_);
  }
  std::vector<EntryPtr> later;
  const uint32_t now = compat::GetTickCount();
  for (const auto& e : queued) {
    if (!e->announced) {
      out.Notify(kNoticeAdded, e->id);
      e->announced = true;
      e->queued_tick = now;
    }
    // A reader whose open runs on the stream manager's thread may not be open yet: it is tried
    // again on the next passes rather than left without a file until the 15 s check.
    if (!e->reader->Opened && now - e->queued_tick < kRecordSilenceMs) {
      later.push_back(e);
      continue;
    }
    // A reader has one record file: while an earlier recording of it (stopped after this pass's
    // first step) still writes there, the new one waits for the next pass, which closes that.
    if (ReaderTaken(*e)) {
      later.push_back(e);
      continue;
    }
    StartFile(*e, out);
  }
  if (!later.empty()) {
    std::lock_guard<std::mutex> g(lock_);
    for (const auto& e : later) {
      if (std::find(work_.begin(), work_.end(), e) != work_.end()) start_.push_back(e);
    }
  }
}

void TRecordThread::EndStoppedManual(Pending& out) {
  std::vector<EntryPtr> dropped;
  {
    std::lock_guard<std::mutex> g(lock_);
    for (auto it = work_.rbegin(); it != work_.rend() && !Stopping(); ++it) {
      if ((*it)->type == 2 && !(*it)->manual_on) {
        dropped.push_back(*it);
        start_.erase(std::remove(start_.begin(), start_.end(), *it), start_.end());
      }
    }
  }
  // A stopped manual recording leaves the list only once its file is closed and renamed, as the
  // alarm and plan recordings do: a caller that sees it gone may free or reuse its reader.
  for (const auto& e : dropped) {
    if (e->has_file) StopFile(*e, out);
    EndRecording(e, out);
    out.Notify(kNoticeRemoved, e->id);
  }
}

void TRecordThread::CheckSilentReaders(Pending& out) {
  for (const auto& e : WorkCopy()) {
    if (Stopping()) break;
    TNetDVRDataBase* r = e->reader;
    if (compat::GetTickCount() - r->LastDataTick.load() <= kRecordSilenceMs) continue;
    {
      std::lock_guard<std::mutex> g(lock_);
      if (e->stop_requested) continue;
    }
    r->LastDataTick = compat::GetTickCount();
    StopFile(*e, out);
    if (!owner_.Streams) continue;
    if (r->Vendor == makecode::kSev) {
      const int sub = owner_.Streams->PickOpenSubStream(r);
      DebugLog("[QVT] Rec Change substream to " + std::to_string(sub));
    }
    // The watchdog may be opening the same silent stream again: that open is waited for and
    // joined, not taken for a failure that would leave the recording idle until its next silence.
    if (owner_.Streams->OpenSubChannelAfterOpens(r, std::chrono::seconds(6))) {
      StartFile(*e, out);
    } else {
      out.Notify(kNoticeState, e->id);
    }
  }
}

void TRecordThread::CheckRecordings(Pending& out) {
  const std::vector<EntryPtr> work = WorkCopy();
  const TDateTime now = compat::Now();
  for (auto it = work.rbegin(); it != work.rend() && !Stopping(); ++it) {
    const EntryPtr& e = *it;
    TNetDVRDataBase* r = e->reader;
    bool stop = false;
    TDateTime trigger = 0;
    {
      std::lock_guard<std::mutex> g(lock_);
      stop = e->stop_requested;
      e->stop_requested = false;
      trigger = e->trigger;
    }
    const int seconds = r->GetRecordSeconds();
    // A recording of a deleted entry ends: nothing would ever feed it again.
    const bool entry_gone = e->session && e->session->Removed;
    if (entry_gone || e->type == 3 || e->type == 4) {
      if (entry_gone || (now - trigger) * 86400.0 >= owner_.AlarmLen) {
        StopFile(*e, out);
        EndRecording(e, out);
        out.Raise(REC_EVENT_STATE, 0, r);
        out.Notify(kNoticeRemoved, e->id);
        continue;
      }
    }
    if (stop) {
      StopFile(*e, out);
      if (e->type != 2) StartFile(*e, out);
      continue;
    }
    if (e->has_file && (r->WriteFailed || seconds >= SplitAfter())) SplitFile(*e, out);
    if (seconds > 0 && seconds % 10 == 0) out.Notify(kNoticeState, e->id);
    out.Raise(REC_EVENT_STATE, r->IsDeviceActive() ? 1 : 0, r);
  }
}

void TRecordThread::RestartFiles(Pending& out) {
  for (const auto& e : WorkCopy()) {
    if (Stopping()) break;
    SplitFile(*e, out);
  }
  const uint8_t disk = owner_.RecordDisk;
  DebugLog(std::string("[Vqz]ChangeDisk to ") + (disk >= 1 && disk <= 26 ? static_cast<char>('A' + disk - 1) : '?'));
}

void TRecordThread::StopPlanRecordings(Pending& out) {
  const std::vector<EntryPtr> work = WorkCopy();
  for (auto it = work.rbegin(); it != work.rend(); ++it) {
    if ((*it)->type != 1) continue;
    StopFile(**it, out);
    EndRecording(*it, out);
  }
  out.Notify(kNoticePlanStopped, 0);
}

void TRecordThread::StopPlanRecording(const std::string& Host, int Port, int Channel, Pending& out) {
  EntryPtr found;
  {
    std::lock_guard<std::mutex> g(lock_);
    for (const auto& e : work_) {
      const TNetDVRDataBase* r = e->reader;
      const std::string host = e->session ? e->session->Host : r->Host;
      const int port = e->session ? e->session->Port : r->Port;
      if (e->type == 1 && host == Host && port == Port && r->Channel == Channel) {
        found = e;
        break;
      }
    }
  }
  if (found) {
    StopFile(*found, out);
    EndRecording(found, out);
  }
  out.Notify(kNoticeRemoved, found ? found->id : 0);
}

void TRecordThread::LoadWeekPlan() {
  weekday_ = DayOfWeek(compat::Now());
  auto plan = std::make_unique<TRecWorkMgr>();
  plan->LoadDay(weekday_ - 1);
  plan_ = std::move(plan);
}

void TRecordThread::PlanSpans(Pending& out) {
  if (!plan_) return;
  const TDateTime now = compat::Now();
  for (int i = 0; i < plan_->Count() && !terminated_; ++i) {
    TRecWorkWeek* w = plan_->GetItem(i);
    TWorkTime* span = w->Day.FindActiveSpan(now);
    if (span == nullptr) {
      w->Pending = false;
      if (w->CurrentSpan) {
        StopPlanRecording(w->Host, w->Port, w->Channel, out);
        w->SetCurrentSpan(nullptr);
      }
    } else if (span != w->CurrentSpan) {
      StopPlanRecording(w->Host, w->Port, w->Channel, out);
      w->SetCurrentSpan(span);
      w->Pending = true;
    }
  }
  int started = 0;
  for (int i = 0; i < plan_->Count() && !Stopping(); ++i) {
    TRecWorkWeek* w = plan_->GetItem(i);
    if (!w->Pending) continue;
    w->Pending = false;
    // The plan file keys its cameras by address: the entry now at that address records them.
    TSessionPtr session = owner_.Devices ? owner_.Devices->FindDevice(w->Host, w->Port) : nullptr;
    if (!session || w->Channel >= session->ConfiguredChannels) continue;  // nothing this span
    auto* reader = new TNetDVRDirect();
    reader->Attach(session.get(), 0, false);
    reader->Host = w->Host;
    reader->Channel = w->Channel;
    reader->Port = w->Port;
    reader->Sub = w->Sub;
    reader->RecordType = 1;
    reader->Window = nullptr;
    auto e = std::make_shared<Entry>();
    e->reader = reader;
    e->session = session;
    e->type = 1;
    e->owned = true;
    bool ok = false;
    if (owner_.Streams && owner_.Streams->AddReader(reader)) ok = owner_.Streams->OpenSubChannel(reader, true, true);
    {
      std::lock_guard<std::mutex> g(lock_);
      e->id = next_id_++;
    }
    out.Notify(kNoticeAdded, e->id);
    // Listed before its file starts: the journal written ahead of the file's first byte holds
    // only listed recordings.
    {
      std::lock_guard<std::mutex> g(lock_);
      work_.push_back(e);
    }
    if (ok) StartFile(*e, out);
    out.Raise(REC_EVENT_STARTED, 4, reader);
    ++started;
  }
  if (started > 0) {
    char line[128];
    std::snprintf(line, sizeof line, "当前加入%d个任务，任务数共: %d", started, RecordingCount());
    text_log_->Write(line, true);
  }
}

void TRecordThread::StopAll() {
  Pending out;
  const std::vector<EntryPtr> work = WorkCopy();
  for (auto it = work.rbegin(); it != work.rend(); ++it) {
    StopFile(**it, out);
    if ((*it)->owned) {
      out.Raise(REC_EVENT_STATE, 0, (*it)->reader);
      out.released.push_back(*it);
    } else {
      out.let_go.push_back(*it);
    }
  }
  {
    std::lock_guard<std::mutex> g(lock_);
    for (const auto& e : out.let_go) leaving_.push_back(e);
    work_.clear();
    start_.clear();
  }
  Flush(out);
  RetryIndexWork();
  WriteJournal();
}

std::string TRecordThread::FormatStatus() const {
  std::ostringstream s;
  s << "TotalMem:" << TotalMem << " UsedMem:" << UsedMem << " CPU:" << static_cast<int>(CPU)
    << " TotalSize:" << TotalSize << " UsedSize:" << UsedSize << " CurrDisk:" << CurrDisk.load()
    << " CurrSize:" << CurrSize;
  return s.str();
}

std::vector<std::string> TRecordThread::OpenFilePaths() {
  std::vector<std::string> open;
  for (const auto& e : WorkCopy()) {
    if (e->has_file) open.push_back(e->index_path);
    if (e->closing) open.push_back(e->closing->index_path);
  }
  return open;
}

void TRecordThread::ListUnlisted() {
  // The files being written get their rows from their own recordings, and a file renamed while
  // its row waits for the new name is named by the row already.
  const std::vector<std::string> open = OpenFilePaths();
  std::set<std::string> skip(open.begin(), open.end());
  for (const auto& op : later_ops_)
    if (!op.remove) skip.insert(op.path);
  const int given = recjournal::ListUnlistedFiles(*video_, skip);
  if (given != 0) video_->WriteLog("恢复：补上索引的文件数：" + std::to_string(given));
  queued_rows_ = video_->QueuedRowCount() + static_cast<int>(later_ops_.size());
}

void TRecordThread::AskOpenFiles() {
  // The clean-up runs on this thread, between the steps that open and close files.
  video_->SetOpenFiles([this] { return OpenFilePaths(); });
  video_->SetRenamedFiles([this] {
    std::map<std::string, std::string> renamed;
    for (const auto& op : later_ops_)
      if (!op.remove) renamed[op.guid] = op.path;
    return renamed;
  });
}

void TRecordThread::CleanDisk() {
  DebugLog("[Vqz]Begin Deleting Files...");
  text_log_->Write("==================", true);
  text_log_->Write("开始清除录像文件。", true);
  text_log_->Write(FormatStatus(), true);
  cleaning_ = true;
  WriteJournal();
  video_->PurgeDeletedRows(255);
  text_log_->Write("录像索引同步完成。", true);
  const uint32_t t0 = compat::GetTickCount();
  TDateTime day = 0;
  int found = 0, moved = 0;
  const bool ok = video_->DeleteOldestDay(255, &day, &found, &moved);
  const unsigned secs = (compat::GetTickCount() - t0) / 1000u;
  char figures[96];
  std::snprintf(figures, sizeof figures, " COUNT: %d, DEL: %d, TIME: %u", found, moved, secs);
  text_log_->Write((ok ? "完成清除：" + DayText(day) : "清除失败：" + DayText(compat::Now())) + figures, true);
  video_->PurgeDeletedRows(255);
  cleaning_ = false;
  WriteJournal();
}

void TRecordThread::RetryIndexWork() {
  // One transaction each for the new rows, the deletes and the renames of a pass: a pass of many
  // splits waits for the disk three times, not three times per file.
  if (video_->QueuedRowCount() > 0) video_->RetryQueuedRows();
  // The rows of files a clean-up deleted while the index was busy.
  if (video_->PurgePending()) video_->PurgeDeletedRows(255);
  std::vector<IndexOp> still;
  std::vector<std::string> deletes;
  std::vector<std::pair<std::string, std::string>> renames;
  for (const auto& op : later_ops_) {
    if (op.remove) {
      deletes.push_back(op.guid);
      continue;
    }
    const int found = video_->FileOfGuid(op.guid, nullptr);
    if (found == 0) {
      // Its row went meanwhile (a clean-up, a rebuild): nothing is left to rename.
      video_->WriteLog("改名不再补：无此索引 " + op.guid + " " + op.path);
    } else if (found == 1) {
      renames.emplace_back(op.guid, op.path);
    } else {
      still.push_back(op);
    }
  }
  if (!deletes.empty() && !video_->DeleteByGuids(deletes, 255)) {
    video_->WriteLog("删除索引失败，稍后再试：" + std::to_string(deletes.size()));
    for (const auto& guid : deletes) still.push_back({true, guid, {}});
  }
  if (!video_->UpdateFileNames(renames)) {
    video_->WriteLog("改名失败，稍后再试：" + std::to_string(renames.size()) + " ERR: 2011");
    for (const auto& [guid, path] : renames) still.push_back({false, guid, path});
  }
  later_ops_.swap(still);
  queued_rows_ = video_->QueuedRowCount() + static_cast<int>(later_ops_.size());
}

void TRecordThread::Pass() {
  Pending out;
  if (owner_.DiskFull) {
    // The renames the index could not take go first: a row left with its file's old name would
    // be taken for a file that is gone (CleanDisk asks for those still left, RenamedFiles).
    RetryIndexWork();
    CleanDisk();
    owner_.DiskFull = false;
  }
  // Stops before starts: a recording stopped and started again on one reader (two clicks of a
  // cell's button) closes the old file before the new one takes the reader.
  EndStoppedManual(out);
  Flush(out);
  StartQueued(out);
  Flush(out);
  CheckSilentReaders(out);
  Flush(out);
  CheckRecordings(out);
  Flush(out);
  if (change_disk_pending_.exchange(false)) {
    RestartFiles(out);
    Flush(out);
  }
  if (DayOfWeek(compat::Now()) != weekday_) {
    StopPlanRecordings(out);
    Flush(out);
    reload_pending_ = false;
    plan_.reset();
    LoadWeekPlan();
  }
  RetryIndexWork();
  if (relist_) {
    // The data home could not be written for a while: rows a restart would not find again are
    // looked for on the drive once it can.
    relist_ = false;
    ListUnlisted();
  }
  WriteJournal();  // the recorded seconds of the open files
  if (!WaitPass(owner_.PassMs)) return;
  PlanSpans(out);
  Flush(out);
  passes_++;
}

void TRecordThread::Execute() {
  const fs::path folder = owner_.IndexFolder;
  video_ = std::make_unique<TFileIndex>((folder / HomeName(THomeFile::VideoIndex)).string(), "", kIndexBusyMs);
  alarm_ = std::make_unique<TFileIndex>((folder / HomeName(THomeFile::AlarmIndex)).string(), "", kIndexBusyMs);
  text_log_ = std::make_unique<TTextLogFile>(HomePath(THomeFile::TextLog).string());
  journal_ = folder / kJournalName;
  video_->SetLogEnabled(true);
  AskOpenFiles();
  video_->RetryFailedDeletes(true);
  if (video_->Rebuilt()) {
    index_error_ = true;
    Pending out;
    out.Raise(REC_EVENT_INDEX_ERROR, 0, nullptr);
    Flush(out);
    return;
  }
  Recover();
  while (!terminated_) {
    ServeSwap();
    Pass();
    if (!terminated_) WaitPass(10);
  }
  StopAll();
  ServeSwap();  // one that came while stopping
  plan_.reset();
}

// ---- the open-files journal

// A line per fact the index does not hold yet, tab-separated: "insert", GUID, DT, type, channel,
// the index path and the host for a row waiting in the index's queue; "delete", GUID and
// "rename", GUID, path for a deferred change of a stored row; and for each file being written its
// GUID, DT, type, channel, the recorded seconds, the system clock's milliseconds when the line
// was written, the index path and the host. A line "cleaning" while a clean-up step runs.
void TRecordThread::WriteJournal() {
  std::ostringstream s;
  s.precision(17);
  if (cleaning_) s << "cleaning\n";
  for (const auto& r : video_->QueuedRows()) {
    s << "insert\t" << r.GUID << '\t' << r.DT << '\t' << static_cast<int>(r.TYPE) << '\t' << static_cast<int>(r.SNO)
      << '\t' << r.FILE << '\t' << r.LOGHOST << '\n';
  }
  for (const auto& op : later_ops_) s << (op.remove ? "delete\t" : "rename\t") << op.guid << '\t' << op.path << '\n';
  // Rows of files a clean-up took while the data home could be written neither way.
  for (const auto& guid : video_->UnjournaledDeletes()) s << "delete\t" << guid << "\t\n";
  const int64_t now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  auto open_file = [&](const Entry& e, const std::string& guid, TDateTime start, int seconds, const std::string& path) {
    s << guid << '\t' << start << '\t' << static_cast<int>(e.type) << '\t' << e.reader->Channel << '\t' << seconds
      << '\t' << now_ms << '\t' << path << '\t' << e.reader->Host << '\n';
  };
  for (const auto& e : WorkCopy()) {
    // A split lists the file being closed, still written until the switch, and the next one,
    // not begun yet.
    if (e->closing)
      open_file(*e, e->closing->guid, e->closing->start, e->reader->GetRecordSeconds(), e->closing->index_path);
    if (e->has_file) open_file(*e, e->guid, e->start, e->closing ? 0 : e->reader->GetRecordSeconds(), e->index_path);
  }
  std::string error;
  if (compat::WriteFileAtomically(journal_, s.str(), &error)) {
    if (journal_failing_) relist_ = true;
    journal_failing_ = false;
    return;
  }
  journal_failing_ = true;
  DebugError("[Vqz]journal: " + error);
  // The files go on without it, but a kill now would leave them with planned names or without
  // rows: the operator is told, once a minute at most, as the journal is tried every pass.
  const uint32_t now = compat::GetTickCount();
  if (journal_told_tick_ && now - *journal_told_tick_ < kJournalToldMs) return;
  journal_told_tick_ = now;
  Pending out;
  out.Raise(REC_EVENT_JOURNAL_ERROR, 0, nullptr);
  Flush(out);
}

void TRecordThread::Recover() {
  compat::RemoveLeftTemporaries(journal_);
  std::string text;
  const int open_files = compat::ReadWholeFile(journal_, &text) ? SettleJournal(text) : 0;
  // What the journal does not know of, as the data home was full (neither the index nor the
  // journal could be written): a clean-up step's rows whose files it deleted, and files closed or
  // started whose rows went with the process. A step the journal tells of is finished here too.
  recjournal::FinishCleaning(*video_, later_ops_, open_files);
  ListUnlisted();
  RetryIndexWork();
  WriteJournal();
}

int TRecordThread::SettleJournal(const std::string& text) {
  const recjournal::TJournal journal = recjournal::Parse(text);
  if (journal.rejected > 0) {
    video_->WriteLog("恢复：日志有 " + std::to_string(journal.rejected) + " 行无法读取，略过：" +
                     journal.first_rejected);
  }
  const std::vector<IndexOp> changes = recjournal::KeptChanges(*video_, journal);
  later_ops_.insert(later_ops_.end(), changes.begin(), changes.end());
  recjournal::SettleOpenFiles(*video_, journal, later_ops_);
  // Rows that were waiting for a busy index when the process ended.
  recjournal::ReplayQueuedRows(*video_, journal, later_ops_);
  RetryIndexWork();
  return static_cast<int>(journal.open_files.size());
}

// ---------------------------------------------------------------------------------------------

TRecordCore::TRecordCore(TDVRMgr* Devices, TStreamMgr* Streams, fs::path Folder)
    : Devices(Devices), Streams(Streams), IndexFolder(Folder.empty() ? compat::DataHome() : std::move(Folder)) {}

TRecordCore::~TRecordCore() {
  SetActive(false);
}

void TRecordCore::SetActive(bool On) {
  std::unique_ptr<TRecordThread> gone;
  std::lock_guard<std::mutex> g(core_lock_);
  if (On == active_) return;
  active_ = On;
  if (On) {
    if (!thread_) thread_ = std::make_unique<TRecordThread>(*this);
  } else {
    thread_.reset();  // terminates and joins: every recording is stopped
  }
}

bool TRecordCore::Active() {
  std::lock_guard<std::mutex> g(core_lock_);
  return active_;
}

void TRecordCore::Lock(bool Enter) {
  if (Enter) {
    core_lock_.lock();
  } else {
    core_lock_.unlock();
  }
}

void TRecordCore::SetRecordDisk(uint8_t Code) {
  if (RecordDisk.exchange(Code) == Code) return;
  std::lock_guard<std::mutex> g(core_lock_);
  if (thread_) thread_->RequestDiskChange();
}

void TRecordCore::ReloadSchedule() {
  std::lock_guard<std::mutex> g(core_lock_);
  if (thread_) thread_->RequestReload();
}

bool TRecordCore::SwapIndex(const fs::path& Index, const fs::path& Fresh, std::string* Error) {
  // The core lock keeps the thread from being destroyed while it serves the swap.
  std::lock_guard<std::mutex> g(core_lock_);
  if (thread_) return thread_->SwapIndex(Index, Fresh, std::chrono::seconds(30), Error);
  return SwapInRebuiltIndex(nullptr, Index, Fresh, {}, Error);
}

}  // namespace corvel
