#pragma once
// TNetDVRDataBase: one reader's view of one camera stream (device, channel, sub stream), with
// the player port that decodes it into a window and the local file it may record into.
// TNetDVRDirect reads from a device session (TNetDVRBase): normally through the stream manager
// (StreamMgr.h), which shares one device stream among every reader of a key; it can also open the
// stream for itself (Open), which binds the channel's data event to this one reader.
//
// Locks: PlayerLock guards Player (the swap, the feed of a block, the free) and the record file
// (create or the switch to a new one, every write, close): a block never reaches a player being
// stopped, swapped or freed, and never lands in a closed or reused descriptor; a pre-record
// flush is written in the same hold as the block it precedes (PlayerLock, then the ring's lock).
// OpenLock serialises Open. Neither is held while calling out to an event handler.
//
// Threads: OnStreamData and WriteStreamToFile run on SDK callback threads; Play, StopPlay,
// StartRecord, SwitchRecordFile and StopRecord on the UI, recorder or open threads. A recording
// split into files goes through SwitchRecordFile: a stop and a start would leave the blocks
// between them in neither file. The flags read across threads are atomic. A reader registered
// with the stream manager is removed from it before it is freed; one that had an asynchronous
// open is freed through TStreamMgr::ReleaseReader.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "client/sessions/NetDVRCore.h"
#include "client/sessions/RealPlayCore.h"

class TNetDVRDataBase;
class TBFRec;
class TNetSubChannel;

using TReaderDataEvent = std::function<void(TNetDVRDataBase* Sender, const void* Buffer, int Size)>;
using TReaderWriteErrorEvent = std::function<void(TNetDVRDataBase* Sender, const std::string& FileName, int ErrorCode)>;

// Milliseconds of a monotonic clock, wrapping at 32 bits like the tick counts it stands for
// (compat::GetTickCount, so a test clock moves it).
uint32_t StreamTick();

class TNetDVRDataBase {
 public:
  static constexpr int kHeaderCapacity = 2049;
  static constexpr int kHeaderUsed = 2048;
  static constexpr int kWriteFailLimit = 20;

  TNetDVRDataBase();
  virtual ~TNetDVRDataBase();
  TNetDVRDataBase(const TNetDVRDataBase&) = delete;
  TNetDVRDataBase& operator=(const TNetDVRDataBase&) = delete;

  // Slots 0..9 (2 is the constructor).
  virtual bool IsDeviceActive() = 0;            // 0
  virtual int CloseStream(bool Reconnect) = 0;  // 1
  virtual bool Open(const std::string& Host, int Channel, const std::string& Extra, int Reserved, uint8_t Sub,
                    HWND PlayWindow) = 0;                            // 3
  virtual void Shutdown() = 0;                                       // 4
  virtual bool Reconnect() = 0;                                      // 5
  virtual void MakeIFrame(int Channel) = 0;                          // 6
  virtual int PTZ(bool Stop, uint16_t Command, uint16_t Speed) = 0;  // 7
  virtual bool CapturePicture(const std::string& FileName) = 0;      // 8
  virtual int Spare() = 0;                                           // 9

  // Fails unless opened with a header; make 19 never records. The file is always new and
  // begins with the header; nothing is created on failure.
  bool StartRecord(const std::string& FileName, bool PreRecord);
  // Moves a running recording to a new file with no block lost or repeated between the two: the
  // new file (never one that exists) is created with the header first, then under PlayerLock the
  // next block goes to it, the length restarts and *OldSeconds gets the old file's; the old file is
  // closed after. No pre-record buffer is flushed into it. False, with nothing created and the old
  // file still recording, when not recording or the new file cannot be made.
  bool SwitchRecordFile(const std::string& FileName, int* OldSeconds);
  // Always true. Closes the file under PlayerLock; with UseLock it also clears RecordStart.
  bool StopRecord(bool UseLock);
  // Whole seconds recorded, measured on the monotonic clock; beyond 3700 it reads 3600.
  int GetRecordSeconds() const;
  int64_t GetRecordFileSize();
  // One camera's one sub stream of one entry (session).
  bool SameStream(const TNetDVRDataBase* Other) const;
  // Restarts the player on Window with the stored header; true when there is no player.
  bool Play(HWND Window);
  void StopPlay();
  void FreePlayer();
  void Lock(bool Enter);
  uint8_t* HeaderBuffer() { return Header; }
  static int HeaderCapacity() { return kHeaderCapacity; }
  // Stores a copy of the header (cut to 2048 bytes).
  void SetHeader(const void* Bytes, int Length);

  // The player's picture as CapturePicture would write it, into memory, under PlayerLock (see
  // TRPCBase::CaptureJpeg); false without a player or such a picture (then CapturePicture).
  bool CaptureJpeg(std::string& Jpeg);

  // Hands one block to the player when its stream is open, under PlayerLock; true when fed.
  bool FeedPlayer(const void* Buffer, int Size);
  // The watchdog's look at the player (once a second): true when it plays into a window and its
  // count of decoded pictures has not moved for Limit ms (it takes data but shows nothing).
  bool PictureStalled(uint32_t Limit);
  // Writes one block to the record file under PlayerLock: 1 written, 0 not recording, -1 failed
  // (errno in *Error). Given the stream's PreRecord buffer, a recording started with PreRecord
  // gets the buffer's blocks first, in the same hold of PlayerLock (StartRecord takes it too): a
  // start never falls between the look at the pending flush and the write, which would put this
  // block in the file twice (written, then again from the buffer it joins after). *Flushed gets
  // the count of blocks flushed; it is left alone when none was due.
  int WriteRecordBlock(const void* Buffer, int Size, int* Error, TBFRec* PreRecord = nullptr, int* Flushed = nullptr);

  std::unique_ptr<TRPCBase> Player;  // guarded by PlayerLock
  std::mutex PlayerLock;
  std::mutex OpenLock;
  int RecordFile = -1;                       // guarded by PlayerLock
  std::atomic<TDateTime> RecordStart{};      // wall time: the start in the file's name
  std::atomic<uint32_t> RecordStartTick{0};  // StreamTick at the start: the length
  uint8_t Header[kHeaderCapacity] = {};
  int32_t Channel = 0;
  std::atomic<int32_t> HeaderSize{0};
  TReaderDataEvent OnData;
  std::atomic<bool> Opened{false};
  std::atomic<uint32_t> LastDataTick{0};
  std::atomic<bool> Recording{false};
  std::string RecordFileName;  // guarded by PlayerLock while recording
  // The entry (device session) the reader reads from: the stream manager lists the reader under
  // this session's channel, whatever address the session moves to. Host and Port are the
  // address the reader was made for (file names, trace lines); they do not follow a Modify.
  TNetDVRBase* Session = nullptr;
  std::string Host;
  uint16_t Port = 0;
  std::string IndexKey;
  void* Cell = nullptr;
  // 0 for a live cell's reader, which the watchdog opens again when it falls silent; else the
  // recorder's kind (1 plan, 2 by hand, 4 alarm), whose reader the recorder opens again itself.
  // A cell recorded by hand is 2 only while that recording runs. Read by the watchdog's thread.
  std::atomic<uint8_t> RecordType{0};
  std::string StateText;
  int32_t WriteFailCount = 0;     // guarded by PlayerLock
  int32_t LastPictureCount = -2;  // guarded by PlayerLock: the player's count at the last look
  uint32_t LastPictureTick = 0;   // guarded by PlayerLock: when that count last moved
  TReaderWriteErrorEvent OnWriteError;
  std::atomic<bool> WriteFailed{false};
  uint8_t Sub = 0;
  void* TreeNode = nullptr;
  HWND Window = nullptr;
  TDateTime TriggerTime{};
  uint8_t Vendor = 0;
  bool ZoomedToMain = false;
  std::atomic<bool> PreRecordPending{false};
  uint8_t Mode = 1;
  TReaderDataEvent OnRelayData;
  // Set on the UI thread, read by the recorder's event on its thread.
  std::atomic<bool> ManualRecording{false};
  int32_t PortIndex = 0;

  // Threads of the stream manager using this reader (an open in flight); the deferred free
  // waits for it to drop to 0.
  std::atomic<int> InUse{0};
  // Set by RemoveReader: an open already running for this reader reports nothing.
  std::atomic<bool> Removed{false};
  // The sub channel whose list holds the reader, nullptr when on none; set and cleared under that
  // sub channel's ReaderLock. A remove takes the reader off this one, whatever its key now says.
  std::atomic<TNetSubChannel*> Listed{nullptr};
  // Dispatches of its sub channel that took this reader and are still calling it; guarded by
  // that sub channel's ReaderLock (TNetSubChannel, StreamMgr.h).
  int DispatchRefs = 0;
  // The reader armed its sub channel's pre-record when it was listed; guarded as DispatchRefs.
  bool ArmsPreRecord = false;
  // The first block fed after an open is traced.
  std::atomic<bool> TraceFeed{false};

 protected:
  void CloseRecordFile();  // caller holds PlayerLock
};

class TNetDVRDirect : public TNetDVRDataBase {
 public:
  TNetDVRDirect();
  ~TNetDVRDirect() override;

  bool IsDeviceActive() override;
  int CloseStream(bool Reconnect) override;
  bool Open(const std::string& Host, int Channel, const std::string& Extra, int Reserved, uint8_t Sub,
            HWND PlayWindow) override;
  void Shutdown() override {}
  bool Reconnect() override;
  void MakeIFrame(int Channel) override;
  int PTZ(bool Stop, uint16_t Command, uint16_t Speed) override;
  bool CapturePicture(const std::string& FileName) override;
  int Spare() override { return 0; }

  // Takes the session's make and, WithPlayer, the make's player port (none for make 37).
  void Attach(TNetDVRBase* Session, int PortIndex, bool WithPlayer);
  // The handler of the reader's own open (SDK thread).
  void OnStreamData(TNetDVRBase* Sender, TDVRChannel* Channel, uint8_t Sub, const void* Buffer, int Size);

  std::atomic<int32_t> StreamHandle{-1};

 private:
  struct Link;
  std::shared_ptr<Link> link_;  // the target of the channel's data event while bound
};

// The player port of a make code; nullptr for make 37 and for a make whose port is not built.
std::unique_ptr<TRPCBase> MakePlayerPort(uint8_t Vendor);

// Writes one shared block to a reader's record file (with PreRecord, as WriteRecordBlock): false
// unless recording; a failure traces, sets WriteFailed and returns false.
bool WriteStreamToFile(TNetDVRDataBase* Reader, const void* Buffer, int Size, TBFRec* PreRecord = nullptr,
                       int* Flushed = nullptr);
