#pragma once
// The recorder: TRecordCore, which the main window creates at start-up, and its worker thread
// TRecordThread, which does all timed work in a pass of about one second. It writes plan
// recordings on the weekly plan (RecordPlan.h), manual recordings of a preview cell and motion
// and alarm recordings to the record disk: each file is named by rule in FDB of the disk
// (<drive>:\FDB\<host>\<type><channel><start><seconds>.MPG), gets its row in fiData2.idx when it
// starts, is renamed to its real length (the monotonic clock) when it stops and split at the
// record length. It reads streams through readers registered with the stream manager and never
// opens a device itself.
//
// Durability: before a file is created it is written to the open-files journal beside the index
// (recordings.jnl, replaced atomically; its recorded seconds refreshed every pass), and so is
// every index change not yet stored (a row insert waiting in the index's queue, a deferred delete
// or rename) before the file's own line leaves the journal. When the thread starts, every line
// is settled: a file a killed process left open gets its real length in its name and its row
// (one is written when the row never was); a file already renamed is found by its stem (kind,
// channel, start), never one that another line or row names; a leftover under 10240 bytes goes
// with its row; a journaled file that never came to be loses its row; a waiting row is written
// when its file is there; a file left with two names of its stem (a move by link and unlink cut
// short) keeps the name the stop gave it. A deferred rename whose row is gone is dropped with a
// log line, and one onto a file another row names is not taken. A clean-up step cut short is
// finished the same way. Then every record file on the drives that no row names, from the day of
// the index's newest row on, gets its row (the files a full data home kept the index and the
// journal from holding), and so again once the journal can be written after it could not.
// Record bytes go to the kernel with each block (no buffering in the process). A journal that
// cannot be written (the data home's disk full while the record drive is not) stops no
// recording: REC_EVENT_JOURNAL_ERROR tells of it, at most once a minute while it lasts.
//
// Names: a start never takes the stem of another file being written or of one started in the
// last seconds, and a rename never replaces a file (one of the new name keeps it, and the file
// keeps its name). A drive that refuses renames altogether leaves the planned names, and
// REC_EVENT_RENAME_REFUSED tells of it once.
//
// Clean-up: a row whose file was renamed while the index was busy still has the old name; the
// pass retries the index's work before a clean-up, and the clean-up takes the file under its new
// name (TFileIndex::SetRenamedFiles), so a file never stays on the drive without its row. Rows a
// busy index did not let go stay journaled and go on a later pass.
//
// Files and readers: a reader has one record file, so a pass closes the files of the stopped
// manual recordings before it starts the queued ones, and a start waits while another recording
// of the same reader (stopped, its file not yet closed) still has its file; a stop closes only the
// recording's own file. A Stop and a Record of one cell, however close and however long the pass
// is held, leave two files. The disk clean-up never takes a file being written: the video index
// asks this thread for them (TFileIndex::SetOpenFiles).
//
// Threads and locks: the UI thread calls AddRecording, StopRecording, FindRecording,
// SetTriggerTime, Snapshot and the core's setters; the recorder thread does the rest. lock_ (the
// recorder lock) guards the work and start lists and the fields of an entry the UI thread may
// change (the manual flag, the stop request, the trigger time); it is held only to read or
// change those, never across a file, index or device call. Only the recorder thread takes
// entries off the lists and frees readers, so it works on a copy of the list taken under the
// lock. Notifications and record events are collected while it works and go out after: the
// notifications are posted (never sent) to the notify window while it is visible, the events
// fire on the recorder thread. The core lock guards the thread's creation and destruction.
//
// Readers: the recorder owns the readers of plan, motion and alarm recordings and hands them back
// to the stream manager (RemoveReader, then ReleaseReader: freed later, once no open uses them).
// A manual recording's reader belongs to its preview cell, which may release it at any time: the
// recorder raises its InUse count from AddRecording until it let go of it (after the file's stop
// and the events naming it, under the recorder lock), and the stream manager frees no reader
// whose count is raised. A cell that frees its reader itself waits for notification 5 or for
// RecordingCount to leave it out.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/recording/RecordJournal.h"
#include "client/sessions/AllDVRMgr.h"
#include "client/sessions/StreamMgr.h"
#include "client/sessions/StreamSession.h"
#include "compat/datetime.h"
#include "compat/message.h"

namespace corvel {

class TFileIndex;
struct TFileIndexData;
class TTextLogFile;
class TRecWorkMgr;
class TRecordCore;

inline constexpr int REC_EVENT_INDEX_ERROR = 10000;
inline constexpr int REC_EVENT_STARTED = 10003;
inline constexpr int REC_EVENT_STATE = 10004;
// The open-files journal could not be written (Value 0, no reader); raised at most once a minute.
inline constexpr int REC_EVENT_JOURNAL_ERROR = 10005;
// The record drive refuses renames (the no-replace flag and hard links both: vfat, many FUSE
// servers), so its files keep their planned lengths in their names (Value the drive's letter, no
// reader); raised once per drive while the recorder thread runs.
inline constexpr int REC_EVENT_RENAME_REFUSED = 10006;
inline constexpr UINT WM_RECORD_TASK_STATE = 3044;
// wParam of WM_RECORD_TASK_STATE; lParam is the recording's id (TRecordingInfo::Id), 0 for 6.
inline constexpr WPARAM kNoticeFileStarted = 2;
inline constexpr WPARAM kNoticeFileCompleted = 3;
inline constexpr WPARAM kNoticeAdded = 4;
inline constexpr WPARAM kNoticeRemoved = 5;
inline constexpr WPARAM kNoticePlanStopped = 6;
inline constexpr WPARAM kNoticeState = 7;

inline constexpr int64_t kMinRecordFileBytes = 10240;
inline constexpr uint32_t kRecordSilenceMs = 15000;

using TRecordEvent = std::function<void(TRecordCore* Sender, int Code, uint8_t Value, TNetDVRDataBase* Reader)>;

// 1 "Plan", 2 "Handle", 3 "Motion", 4 "Alarm", 6 "Backup", else "unKnow" (translated); the top
// bit is ignored.
std::string GetRecordTypeName(int Type);
// DayOfWeek: 1 Sunday .. 7 Saturday.
int DayOfWeek(compat::TDateTime Value);

// What the record page shows of one recording, copied under the recorder lock.
struct TRecordingInfo {
  uint64_t Id = 0;                    // the lParam of its notifications
  TNetDVRDataBase* Reader = nullptr;  // identity only; the page does not follow it
  std::string Host;
  uint16_t Port = 0;
  int Channel = 0;
  uint8_t Sub = 0;
  uint8_t RecordType = 0;
  bool Recording = false;
  bool Opened = false;
  bool DeviceActive = false;
  compat::TDateTime RecordStart = 0;
  int Seconds = 0;
  std::string FileName;  // the index's path of the file being written
};

class TRecordThread {
 public:
  explicit TRecordThread(TRecordCore& Owner);  // starts the thread
  // Terminates and joins the thread, which stops every recording first (StopAll).
  ~TRecordThread();
  TRecordThread(const TRecordThread&) = delete;
  TRecordThread& operator=(const TRecordThread&) = delete;

  void Terminate();
  // Always true. An alarm reader whose stream already records an alarm only moves that
  // recording's trigger (the handed reader is not taken: the caller keeps it); a manual reader
  // whose stream already records manually is not taken; every other reader joins the lists and
  // its first file starts on the next pass (a pass later when a stopped recording of the same
  // reader still had its file). A manual recording runs until StopRecording.
  // Session: the device session the reader reads from, kept alive while it records.
  bool AddRecording(TNetDVRDataBase* Reader, TSessionPtr Session = {});
  // Ends a manual recording (its file stops on the next pass, which comes without the rest of the
  // current wait, then it leaves the lists); the file of another kind stops and starts again on
  // the next pass.
  void StopRecording(TNetDVRDataBase* Reader);
  // The first recording of this device text, port, type and channel; null when none.
  // The recording of the entry's (session's) camera of this kind; nullptr when none.
  TNetDVRDataBase* FindRecording(const TNetDVRBase* Session, int Type, int Channel);
  // Moves a motion or alarm recording's trigger; false when the reader is not recording.
  bool SetTriggerTime(TNetDVRDataBase* Reader, compat::TDateTime When);
  std::vector<TRecordingInfo> Snapshot();
  // Recordings listed, with those of other owners' readers not yet let go: once it is 0, no
  // reader of another is touched again.
  int RecordingCount();
  void RequestReload();
  void RequestDiskChange();
  // Puts the rebuilt index Fresh in the place of the index at Index (SwapInRebuiltIndex,
  // IndexRebuild.h) on the recorder thread between two of its steps, so no row is written to
  // the old file meanwhile; the thread's own index object of that file is opened again on the
  // new one. The open files' and queued operations' rows keep their GUIDs. Waits up to Timeout;
  // false (the old index kept) when the swap failed, another one is pending, or the thread did
  // not take it in time.
  bool SwapIndex(const std::filesystem::path& Index, const std::filesystem::path& Fresh,
                 std::chrono::milliseconds Timeout, std::string* Error = nullptr);

  // True when the thread ended at its start because the video index was damaged.
  bool IndexError() const { return index_error_; }
  // Passes run so far (tests wait on it).
  uint64_t Passes() const { return passes_; }
  // Index rows that wait to be written (the index was busy).
  int QueuedRows() const { return queued_rows_; }

  // Status figures of the clean-up log; the record page's timer writes the disk figures.
  std::atomic<uint16_t> TotalMem{0}, UsedMem{0};
  std::atomic<uint8_t> CPU{0};
  std::atomic<char> CurrDisk{' '};
  std::atomic<uint32_t> TotalSize{0}, UsedSize{0}, CurrSize{0};

 private:
  struct RecordFile;
  struct Entry;
  using EntryPtr = std::shared_ptr<Entry>;
  struct Pending;
  struct SwapRequest;

  void Execute();
  void Pass();
  bool WaitPass(int ms);
  bool Stopping() const { return terminated_ || reload_pending_; }

  // Stopped manual recordings: their files closed, off the lists.
  void EndStoppedManual(Pending& out);
  void StartQueued(Pending& out);
  // Another listed recording of the entry's reader still has a file.
  bool ReaderTaken(const Entry& e);
  void CheckSilentReaders(Pending& out);
  void CheckRecordings(Pending& out);
  void RestartFiles(Pending& out);
  void StopPlanRecordings(Pending& out);
  void StopPlanRecording(const std::string& Host, int Port, int Channel, Pending& out);
  void LoadWeekPlan();
  void PlanSpans(Pending& out);
  void StopAll();
  void CleanDisk();
  // The video index's clean-up asks this thread for the files it writes.
  void AskOpenFiles();

  bool StartFile(Entry& e, Pending& out);
  // The name of the recording's next file, free (NameTaken), its folder made; false without a
  // record drive or a usable host text.
  bool NextFileName(const Entry& e, std::string* path, std::filesystem::path* local, compat::TDateTime* start);
  // A recording's file, or a file on the disk, has this name's stem.
  bool NameTaken(const std::filesystem::path& local);
  // The started file's row queued, its notice, the folders marked.
  void QueueFileRow(const Entry& e, Pending& out);
  bool StopFile(Entry& e, Pending& out);
  // A file closed: removed under 10240 bytes, else renamed to its length (never over another
  // file), its row's change queued. True when removed or renamed. A drive that refuses the
  // rename raises REC_EVENT_RENAME_REFUSED into out (once per drive).
  bool FinishFile(const RecordFile& file, int seconds, Pending& out);
  // The recording goes on in a new file with no block lost or repeated between the two
  // (TNetDVRDataBase::SwitchRecordFile), the old one finished as StopFile does; when the switch
  // cannot be made, a stop and a start.
  bool SplitFile(Entry& e, Pending& out);
  void EndRecording(const EntryPtr& e, Pending& out);
  void SetHasFile(Entry& e, bool on);
  int SplitAfter() const;  // seconds  // owned readers: off the lists, released
  void Flush(Pending& out);
  std::vector<EntryPtr> WorkCopy();
  void Remove(const EntryPtr& e);

  void ServeSwap();  // a pending SwapIndex
  void WriteJournal();
  void RetryIndexWork();  // the queued rows, deletes and renames the index could not take
  // The journal's lines settled at the start (RecordJournal.h), before the first pass, and then
  // the files on the drive that neither the index nor the journal names given their rows.
  void Recover();
  // The journal's lines settled; the number of its open files.
  int SettleJournal(const std::string& text);
  // The index paths of the files being written (a split's two).
  std::vector<std::string> OpenFilePaths();
  // recjournal::ListUnlistedFiles over the files not being written and not waiting for a rename.
  void ListUnlisted();
  std::string FormatStatus() const;

  TRecordCore& owner_;
  std::unique_ptr<TFileIndex> video_;  // recorder thread only
  std::unique_ptr<TFileIndex> alarm_;
  std::unique_ptr<TTextLogFile> text_log_;
  std::unique_ptr<TRecWorkMgr> plan_;
  std::filesystem::path journal_;

  std::mutex lock_;              // the recorder lock
  std::vector<EntryPtr> work_;   // guarded by lock_
  std::vector<EntryPtr> start_;  // guarded by lock_
  // Recordings of readers the recorder does not own that left the work list and are not yet let
  // go (their events still to fire); counted by RecordingCount. Guarded by lock_.
  std::vector<EntryPtr> leaving_;
  uint64_t next_id_ = 1;  // guarded by lock_

  std::mutex wait_lock_;
  std::condition_variable wake_;
  std::atomic<bool> terminated_{false};
  std::shared_ptr<SwapRequest> swap_;  // guarded by lock_
  std::atomic<bool> swap_pending_{false};
  std::atomic<bool> stop_pending_{false};  // StopRecording: the pass's wait ends early
  std::atomic<bool> reload_pending_{false};
  std::atomic<bool> change_disk_pending_{false};
  std::atomic<int> weekday_{255};
  std::atomic<bool> index_error_{false};
  std::atomic<uint64_t> passes_{0};
  std::atomic<int> queued_rows_{0};
  bool cleaning_ = false;  // recorder thread only: a clean-up step is under way (journaled)
  // When REC_EVENT_JOURNAL_ERROR was last raised (recorder thread only).
  std::optional<uint32_t> journal_told_tick_;
  // The last journal write failed; relist_: it works again, and the next pass looks for files
  // without rows (ListUnlisted). Recorder thread only.
  bool journal_failing_ = false;
  bool relist_ = false;
  // The letters of the drives REC_EVENT_RENAME_REFUSED told of (recorder thread only).
  std::string rename_refused_told_;
  using IndexOp = recjournal::TRowChange;
  std::vector<IndexOp> later_ops_;  // recorder thread only; journaled
  // Stems (StemOf) of the files started in the last seconds, with their tick: a start never takes
  // the stem of a file that stopped in the same second. Recorder thread only.
  std::deque<std::pair<uint32_t, std::string>> recent_stems_;
  std::thread thread_;
};

class TRecordCore {
 public:
  // Devices and Streams outlive the core. IndexFolder holds fiData2.idx, aiData2.idx and the
  // journal (the data home when empty).
  TRecordCore(TDVRMgr* Devices, TStreamMgr* Streams, std::filesystem::path IndexFolder = {});
  ~TRecordCore();  // SetActive(false)
  TRecordCore(const TRecordCore&) = delete;
  TRecordCore& operator=(const TRecordCore&) = delete;

  void SetActive(bool On);
  bool Active();
  // The core lock, for a caller that must see the thread stay while it works with it.
  void Lock(bool Enter);
  void SetDiskFull(bool Flag) { DiskFull = Flag; }
  void SetRecordDisk(uint8_t Code);
  void ReloadSchedule();
  // The running thread, or null (under the core lock the pointer stays valid).
  TRecordThread* Thread() { return thread_.get(); }

  // Index rebuild (IndexRebuild.h): every record drive's store folder of the mode (0 FDB into
  // fiData2.idx, 1 PDB into piData2.idx, 2 ADB into aiData2.idx, in IndexFolder) walked on a
  // worker thread while the calling thread handles its messages; the rows added.
  int RebuildIndex(int Mode);
  // Puts a rebuilt index in place: through the running thread (TRecordThread::SwapIndex, up to
  // 30 s), or at once when none runs.
  bool SwapIndex(const std::filesystem::path& Index, const std::filesystem::path& Fresh, std::string* Error = nullptr);
  // The walk of one drive ("D:") for the mode.
  int IndexDrive(const std::string& Root, int Mode);

  std::atomic<uint16_t> RecordLen{30};  // minutes
  std::atomic<uint16_t> AlarmLen{15};   // seconds
  // Files split after this many seconds instead of RecordLen minutes (0: RecordLen); for the
  // recorder's host program and its tests.
  std::atomic<int> SplitSeconds{0};
  // The wait between two passes in ms (a stop ends it early); shorter for the tests' sequences.
  std::atomic<int> PassMs{1000};
  std::atomic<uint8_t> RecordDisk{200};
  std::atomic<HWND> NotifyWindow{nullptr};
  std::atomic<bool> DiskFull{false};
  TRecordEvent OnRecordEvent;  // set before SetActive(true)

  TDVRMgr* const Devices;
  TStreamMgr* const Streams;
  const std::filesystem::path IndexFolder;

 private:
  std::mutex core_lock_;
  std::unique_ptr<TRecordThread> thread_;  // guarded by core_lock_
  bool active_ = false;                    // guarded by core_lock_
};

}  // namespace corvel
