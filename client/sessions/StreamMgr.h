#pragma once
// TStreamMgr: lets any number of readers (TNetDVRDataBase, StreamSession.h) watch one camera
// while the device delivers its main or sub stream once. One TStreamDVR per device session, one
// TNetDVRChannel per configured channel, two TNetSubChannel (main, sub) per channel: a sub
// channel is one shareable device stream, keyed by (session, channel, sub). The session is the
// device's entry: a reader is listed under its own session (TNetDVRDataBase::Session), never
// found by address, so two entries of one address are two devices, and a session that moves to a
// new address (a Modify) keeps its readers, whose stream MoveEntry opens again there. The device
// stream opens on the first successful open and is handed block by block, by pointer, to every
// reader; the watchdog closes it when no reader is left or it fell silent, and re-opens live
// readers whose data stopped. Opens run on the caller's thread or on the open thread, which
// reports through OnOpened.
//
// Locks (none is held while calling a device): devices_lock_ guards the entry list; each
// TStreamDVR's lock its channel list (entries and channels are only added until Clear); a sub
// channel's ReaderLock guards its Readers and each reader's DispatchRefs. A dispatch takes the
// readers (counting itself into each) under the lock, releases it, then hands the block to each
// (player, record file, relay): a slow player or disk never holds up an add, a remove or the
// watchdog. Once RemoveReader (TNetSubChannel::RemoveReader) returns, no call of that reader is
// in flight and none follows: it waits for the dispatches that took the reader before its
// removal. Called from inside one of that stream's own call outs, it waits for the other threads'
// calls only: the hand-over of the block under way to that reader finishes (its file write and
// relay call still come), and no later block reaches it; a RemoveReader from another thread
// afterwards (the reader no longer listed) returns once that hand-over ended, and then the reader
// may be freed. Opens of one sub channel are serialised by its Opening flag (a test-and-set). The
// open thread's lock guards its queue, its deferred-free list and the request it runs; its report
// lock is held while OnOpened runs.
//
// Threads: the UI thread adds and removes readers and asks for opens and never waits on a
// device (an open it asks for runs on the open thread, and a remove marks an open in flight
// instead of waiting for it); the open thread and the watchdog run device opens; SDK threads
// deliver data (OnSharedData, Dispatch). OnOpened runs on the open thread: it returns quickly,
// waits for no other thread and must not call RemoveReader or SetActive.
//
// Readers: owned by their caller. A reader is removed (RemoveReader) before it is freed; one
// that had an asynchronous open or was registered while the manager was active is handed to
// ReleaseReader, which frees it on the open thread 30 s later (or at deactivation), once no
// open uses it and its InUse count, which another holder (the recorder) raises while it works
// with the reader, is 0. At deactivation a reader still held is not freed. The free first takes
// the reader out of every list another thread walks (its sub channel's readers, the open queue):
// a reader released while still listed is an error of its owner, traced and mended; with
// SetListedFreeFatal (the tests' setting) it is a failed assertion instead.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/sessions/NetDVRCore.h"
#include "client/sessions/PreRecord.h"
#include "client/sessions/StreamSession.h"

class TNetDVRChannel;
class TNetSubChannel;
class TStreamMgr;

using TStreamOpenedEvent = std::function<void(TNetSubChannel* SubChannel, TNetDVRDataBase* Reader, bool Success)>;

class TNetSubChannel {
 public:
  TNetSubChannel(uint8_t Index, TNetDVRChannel* Owner) : Index(Index), Owner(Owner) {}

  // The open shared by the synchronous path, the open thread and the watchdog. Counted as the
  // reader's data unless AsData is false (the watchdog opening a recorder reader's stream: whether
  // its silence ends its file stays the recorder's to judge).
  bool OpenRead(TNetDVRDataBase* Reader, bool AsData = true);
  // Hands one block to every reader (SDK thread), outside ReaderLock (see the locks above).
  void Dispatch(const void* Buffer, int Size);
  // Appends the reader once; an alarm reader (RecordType 4) arms the pre-record while listed.
  void AddReader(TNetDVRDataBase* Reader);
  // Takes the reader off the list (when on it); returns once no dispatch that took it is still
  // calling it (but for one the caller runs inside).
  void RemoveReader(TNetDVRDataBase* Reader);
  // Takes every reader off the list (each as RemoveReader) and returns them.
  std::vector<TNetDVRDataBase*> RemoveAll();
  // Waits (up to Timeout) until no thread is opening this stream; true when none is.
  bool WaitOpening(std::chrono::milliseconds Timeout);
  // Counts an arm of the pre-record buffer in or out; the last out empties it.
  void ArmPreRecord(bool On);
  bool PreRecordArmed() const { return pre_record_arms_ > 0; }
  void CloseRead();
  TNetDVRBase* Session() const;
  std::string HostText() const;
  // The readers now registered (tests, the watchdog).
  std::vector<TNetDVRDataBase*> ReaderList();

  const uint8_t Index;
  std::atomic<uint32_t> LastDataTick{0};
  TNetDVRChannel* const Owner;
  std::atomic<bool> ReadOpen{false};
  std::vector<TNetDVRDataBase*> Readers;  // guarded by ReaderLock
  std::mutex ReaderLock;
  std::atomic<uint32_t> LastFeedTick{0};
  TBFRec PreRecord{5};
  std::atomic<bool> Opening{false};
  std::atomic<bool> HeaderReady{false};

 private:
  // Readers a dispatch holds without an allocation; a stream with more takes a list.
  static constexpr size_t kInlineReaders = 16;
  std::atomic<int> pre_record_arms_{0};
  std::condition_variable released_;  // a dispatch let its readers go (with ReaderLock)
  std::mutex open_lock_;              // with opened_: an open of this stream ended
  std::condition_variable opened_;
  int remove_waiters_ = 0;  // guarded by ReaderLock
};

class TNetDVRChannel {
 public:
  TNetDVRChannel(int32_t Number, TNetDVRBase* Session);
  ~TNetDVRChannel();  // unbinds; a data call in flight ends first
  TNetDVRChannel(const TNetDVRChannel&) = delete;
  TNetDVRChannel& operator=(const TNetDVRChannel&) = delete;

  // Binds the session channel's data and header events to this entry (once per channel object).
  void Bind(TDVRChannel* Channel);
  void OnSharedData(TNetDVRBase* Sender, TDVRChannel* Channel, uint8_t Sub, const void* Buffer, int Size);
  TNetSubChannel* GetSubChannel(int Index) { return Subs[Index & 1].get(); }

  const int32_t Number;
  TNetDVRBase* const Session;
  std::atomic<bool> Paused{false};
  std::atomic<bool> TraceFirstData{false};
  std::unique_ptr<TNetSubChannel> Subs[2];

 private:
  struct Link;
  std::shared_ptr<Link> link_;
  std::mutex bind_lock_;
  TDVRChannel* bound_ = nullptr;  // guarded by bind_lock_
};

class TStreamDVR {
 public:
  explicit TStreamDVR(TNetDVRBase* Session) : Session(Session) {}
  TNetDVRChannel* AddChannel(int Number);
  // The channels now listed; they live as long as this entry.
  std::vector<TNetDVRChannel*> ChannelList();

  TNetDVRBase* const Session;

 private:
  std::mutex lock_;
  std::vector<std::unique_ptr<TNetDVRChannel>> channels_;  // guarded by lock_
};

namespace streammgr {

struct TOpenRequest {
  TNetSubChannel* SubChannel = nullptr;
  TNetDVRDataBase* Reader = nullptr;
  bool Open = false;
  bool Notify = false;
  TDateTime Stamp{};
  // Not run before this time: an open waiting for its session's login is looked at again later.
  std::chrono::steady_clock::time_point Due{};
};

class TOpenThread {
 public:
  static constexpr auto kFreeDelay = std::chrono::seconds(30);
  // How often an open waiting for its session's login looks again.
  static constexpr auto kLoginPoll = std::chrono::milliseconds(20);
  // How often a released reader whose delay has passed but that is still in use is looked at.
  static constexpr auto kInUsePoll = std::chrono::milliseconds(100);
  TOpenThread();
  ~TOpenThread();  // ends and joins the thread, frees every deferred reader

  void Enqueue(TNetDVRDataBase* Reader, TNetSubChannel* SubChannel, bool Notify);
  // Removes a queued open of the pair; an open of the pair already running reports nothing. Once
  // it returns no OnOpened names the reader.
  void Cancel(TNetDVRDataBase* Reader, TNetSubChannel* SubChannel);
  size_t DeferredCount();
  // How long a released reader waits before it is freed (kFreeDelay unless set).
  void SetFreeDelay(std::chrono::milliseconds Delay) {
    free_delay_ms_ = Delay.count();
    wake_.notify_all();  // a sleep timed for the old delay looks again
  }
  // How many times the thread has woken to look at its queue (idle, it sleeps until woken).
  uint64_t Passes() const { return passes_.load(std::memory_order_relaxed); }
  void SetListedFreeFatal(bool On) { listed_free_fatal_ = On; }

  TStreamOpenedEvent OnOpened;  // set before the first Enqueue

 private:
  void Execute();
  void FreeDue(bool All);
  // When the thread must look next: the earliest due open or deferred free; max() when none
  // (lock_ held).
  std::chrono::steady_clock::time_point NextDue(std::chrono::steady_clock::time_point now) const;

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<TOpenRequest> queue_;         // guarded by lock_
  std::vector<TOpenRequest> deferred_;     // guarded by lock_
  TNetDVRDataBase* running_ = nullptr;     // guarded by lock_
  TNetSubChannel* running_sub_ = nullptr;  // guarded by lock_
  bool running_cancelled_ = false;         // guarded by lock_
  bool stop_ = false;                      // guarded by lock_
  std::atomic<int64_t> free_delay_ms_{std::chrono::milliseconds(kFreeDelay).count()};
  std::atomic<uint64_t> passes_{0};
  std::atomic<bool> listed_free_fatal_{false};
  std::mutex report_lock_;  // held while OnOpened runs
  std::thread thread_;
};

class TReConnectThread {
 public:
  explicit TReConnectThread(TStreamMgr& Owner);
  ~TReConnectThread();  // ends and joins the thread
  bool Stopping() const { return stop_flag_; }

 private:
  void Execute();
  void CheckSubChannel(TNetSubChannel* Sub);

  TStreamMgr& owner_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;  // guarded by lock_
  std::atomic<bool> stop_flag_{false};
  std::thread thread_;
};

}  // namespace streammgr

class TStreamMgr {
 public:
  explicit TStreamMgr(HWND WindowHandle);
  ~TStreamMgr();  // SetActive(false), Clear

  TStreamDVR* AddDevice(TNetDVRBase* Session);
  // Lists the session once (a second call finds its entry) with channels 0 .. Channels - 1; a
  // session listed before keeps its channel entries and gains only the new ones.
  TStreamDVR* RegisterDevice(TNetDVRBase* Session, int Channels);
  // Takes every reader off every list (they are no longer listed) and drops every entry.
  void Clear();
  // The sub channel of the session's channel; nullptr when the session is not listed, was
  // removed or has no such channel.
  TNetSubChannel* FindSubChannel(const TNetDVRBase* Session, int Sub, int Channel);
  // Lists the reader under its session's channel (TNetDVRDataBase::Session); false without one.
  bool AddReader(TNetDVRDataBase* Reader);
  // Takes the reader off the list that holds it (TNetDVRDataBase::Listed), wherever its session
  // moved meanwhile; once it returns no block reaches the reader (see the locks above).
  bool RemoveReader(TNetDVRDataBase* Reader);
  // Whether the reader is one of the sub channel's readers, the sub channel found among the
  // listed ones first (a freed reader is only compared, never read).
  bool HasReader(const TNetSubChannel* SubChannel, const TNetDVRDataBase* Reader);
  // The session moved (a Modify of its address or port, the session logged in there again):
  // every sub stream with readers is opened again there, on the open thread, for each of its
  // readers (the first open makes the stream, the others share it). Readers keep their places;
  // nothing waits on the device.
  void MoveEntry(TNetDVRBase* Session);
  // The session's entry is deleted: every reader of it is taken off its list (as RemoveReader),
  // its streams are closed and it gets no more data; the readers' owners still release them.
  // Returns the readers taken off.
  std::vector<TNetDVRDataBase*> DropEntry(TNetDVRBase* Session);
  // Every reader now listed under the session (tests, the seeded walk's invariants).
  std::vector<TNetDVRDataBase*> ReadersOf(const TNetDVRBase* Session);
  // Arms (or disarms, counted) the pre-record buffer of a sub stream, so that an alarm recording
  // of it starts with the blocks just before; false when it is unknown.
  bool ArmPreRecord(const TNetDVRBase* Session, int Sub, int Channel, bool On);
  bool OpenSubChannel(TNetDVRDataBase* Reader, bool Now, bool Notify);
  // The synchronous open of a thread that may wait (the recorder's): an open of the same stream
  // under way on another thread (the watchdog's, the open thread's) is waited for, up to Timeout,
  // and then this reader is opened on the stream it made, instead of being refused.
  bool OpenSubChannelAfterOpens(TNetDVRDataBase* Reader, std::chrono::milliseconds Timeout);
  void CloseSubChannel(TNetDVRDataBase* Reader);
  int PickOpenSubStream(TNetDVRDataBase* Reader);
  void ReleaseReader(TNetDVRDataBase* Reader);
  void SetActive(bool On);
  void SetPaused(bool On);
  bool Active() const { return active_; }
  // The entries now listed (the watchdog's walk); they live until Clear.
  std::vector<std::shared_ptr<TStreamDVR>> DeviceList();
  // Readers waiting to be freed (tests).
  size_t DeferredCount();
  // The wait of a released reader before it is freed, for tests that outlast it (30 s unless
  // set). A reader whose InUse count is raised waits on past it.
  void SetFreeDelay(std::chrono::milliseconds Delay);
  // A reader whose free is due while it is still listed fails an assertion (the tests' setting)
  // instead of being taken out with an error trace.
  void SetListedFreeFatal(bool On);

  HWND WindowHandle = nullptr;
  TStreamOpenedEvent OnOpened;  // set before SetActive(true)

 private:
  std::mutex devices_lock_;
  std::vector<std::shared_ptr<TStreamDVR>> devices_;  // guarded by devices_lock_
  // Created and freed by SetActive on the owner's thread; read by its other operations there.
  std::unique_ptr<streammgr::TOpenThread> open_thread_;
  std::unique_ptr<streammgr::TReConnectThread> watchdog_;
  std::atomic<bool> active_{false};
  std::chrono::milliseconds free_delay_ = streammgr::TOpenThread::kFreeDelay;  // owner's thread
  bool listed_free_fatal_ = false;                                             // owner's thread
};
