/*
 * Carries the blocks of one camera stream from a device session to a player and a record file.
 * TNetDVRDirect::Open hooks the channel's data event, waits for the stream header and stores it
 * with SetHeader; Play hands that header to the player and StartRecord writes it at the head of
 * the file, refusing to run without it. Blocks of the reader's own open then pass through
 * OnStreamData to the OnData handler, the player and the file, while FeedPlayer and
 * WriteStreamToFile offer the last two steps separately.
 */
#include "client/sessions/StreamSession.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "client/sessions/DHRPCore.h"
#include "client/sessions/HXRPCore.h"
#include "client/sessions/PreRecord.h"
#include "client/sessions/XMRPCore.h"
#include "client/sessions/hikRPCore.h"
#include "compat/callback_slot.h"
#include "compat/datetime.h"
#include "compat/rawfile.h"
#include "plugins/common/MakeCode.h"
#include "support/common/ComObjectAPI.h"

namespace {

constexpr int kSourceBufferSize = 614400;

// Makes whose device is given no play window at open: the stream comes through the callback.
bool DeviceDrawsNothing(uint8_t vendor) {
  switch (vendor) {
    case makecode::kHik:
    case makecode::kDah:
    case makecode::kLac:
    case makecode::kOnvif:
    case makecode::kTdy:
    case makecode::kHxv:
    case makecode::kTps:
    case makecode::kXmv:
    case makecode::kTmc:
    case makecode::kTan:
    case makecode::kApl:
    case makecode::kTutk:
      return true;
    default:
      return false;
  }
}

}  // namespace

uint32_t StreamTick() {
  return compat::GetTickCount();
}

// A make not listed here, kHik among them, gets the THikRPC port. kUserDefined gives nullptr, so a
// caller has to test the result before using it.
std::unique_ptr<TRPCBase> MakePlayerPort(uint8_t Vendor) {
  switch (Vendor) {
    case makecode::kDah:
      return std::make_unique<TDHRPC>();
    case makecode::kOnvif:
    case makecode::kHxv:
    case makecode::kSev:
    case makecode::kApl:
    case makecode::kTutk:
      return std::make_unique<THXRPC>();
    case makecode::kXmv:
      return std::make_unique<TXMRPC>();
    case makecode::kUserDefined:
      return nullptr;
    default:
      return std::make_unique<THikRPC>();
  }
}

// ---------------------------------------------------------------------------------------------
// TNetDVRDataBase

TNetDVRDataBase::TNetDVRDataBase() : LastDataTick(StreamTick()) {}

TNetDVRDataBase::~TNetDVRDataBase() {
  std::lock_guard<std::mutex> g(PlayerLock);
  CloseRecordFile();
}

// Setting RecordFile to -1 makes a second call harmless. RecordStart is left alone, so
// GetRecordSeconds goes on counting until StopRecord(true) clears it.
void TNetDVRDataBase::CloseRecordFile() {
  Recording = false;
  if (RecordFile >= 0) {
    compat::CloseRawFile(RecordFile);
    RecordFile = -1;
  }
}

void TNetDVRDataBase::SetHeader(const void* Bytes, int Length) {
  // A null or negative header becomes length 0, and StartRecord then refuses to run. A header of
  // 3000 bytes is stored as its first 2048, which keeps the copy inside the 2049-byte Header.
  if (Length < 0 || !Bytes) Length = 0;
  if (Length > kHeaderUsed) Length = kHeaderUsed;
  std::lock_guard<std::mutex> g(PlayerLock);
  if (Length > 0) std::memcpy(Header, Bytes, static_cast<size_t>(Length));
  HeaderSize = Length;
}

bool TNetDVRDataBase::StartRecord(const std::string& FileName, bool PreRecord) {
  if (!Opened || HeaderSize <= 0) return false;
  if (Vendor == makecode::kIpnc) return false;
  {
    std::lock_guard<std::mutex> g(PlayerLock);
    // A recording already running ends here, before the new file is made, so it is over even when
    // the create below fails.
    CloseRecordFile();
    const int fd = compat::CreateRawFile(FileName);
    if (fd < 0) {
      DebugError("[Vqz]CreateFile Fail. ERR:" + std::to_string(errno));
      return false;
    }
    RecordFile = fd;
    PreRecordPending = PreRecord;
    if (!compat::WriteRawFile(fd, Header, static_cast<size_t>(HeaderSize.load())))
      DebugError("[Vqz]WriteFile Fail. ERR:" + std::to_string(errno));
    RecordFileName = FileName;
    WriteFailCount = 0;
    RecordStartTick = StreamTick();
    RecordStart = Now();
    Recording = true;
  }
  return true;
}

bool TNetDVRDataBase::SwitchRecordFile(const std::string& FileName, int* OldSeconds) {
  if (!Recording || HeaderSize <= 0) return false;
  // The new file is made whole with its header before the swap, outside the lock: the stream's
  // blocks go on into the old file meanwhile. It never replaces a file.
  const int fd = compat::CreateNewRawFile(FileName);
  if (fd < 0) {
    DebugError("[Vqz]CreateFile Fail. ERR:" + std::to_string(errno));
    return false;
  }
  // The header is copied under the lock because SetHeader may replace it when the stream is
  // reopened; the file write then works on the copy without holding up the stream.
  uint8_t header[kHeaderCapacity];
  size_t header_size = 0;
  {
    std::lock_guard<std::mutex> g(PlayerLock);
    header_size = static_cast<size_t>(HeaderSize.load());
    std::memcpy(header, Header, header_size);
  }
  bool ok = compat::WriteRawFile(fd, header, header_size);
  if (!ok) DebugError("[Vqz]WriteFile Fail. ERR:" + std::to_string(errno));
  int old = -1;
  if (ok) {
    std::lock_guard<std::mutex> g(PlayerLock);
    ok = Recording && RecordFile >= 0;  // not stopped meanwhile
    if (ok) {
      // Read before RecordStartTick restarts below, otherwise the old file's length would come out
      // as 0.
      if (OldSeconds) *OldSeconds = GetRecordSeconds();
      old = RecordFile;
      RecordFile = fd;
      RecordFileName = FileName;
      WriteFailCount = 0;
      RecordStartTick = StreamTick();
      RecordStart = Now();
    }
  }
  // Reached when the header write failed or the recording stopped meanwhile. The file was newly
  // made by this call, so removing it destroys no older recording, and the error_code form keeps a
  // failed remove from throwing.
  if (!ok) {
    compat::CloseRawFile(fd);
    std::error_code ec;
    std::filesystem::remove(FileName, ec);
    return false;
  }
  compat::CloseRawFile(old);
  return true;
}

bool TNetDVRDataBase::StopRecord(bool UseLock) {
  // Both forms close under PlayerLock: a block being written meanwhile never lands in a closed
  // descriptor (or one the system has handed out again). UseLock also clears the start.
  std::lock_guard<std::mutex> g(PlayerLock);
  CloseRecordFile();
  if (UseLock) RecordStart = TDateTime{};
  return true;
}

// RecordStart only tells whether a start is set; the length comes from the ticks. Their unsigned
// difference survives the 32-bit wrap: a start at 4294967000 read at tick 704 gives 1000 ms, so 1
// second. A result of 3700 is returned as it is, while 3701 becomes 3600.
int TNetDVRDataBase::GetRecordSeconds() const {
  if (RecordStart.load() == TDateTime{}) return 0;
  // The monotonic clock: a change of the wall clock neither splits a file nor misnames its length.
  const uint32_t s = (StreamTick() - RecordStartTick.load()) / 1000u;
  return s > 3700 ? 3600 : static_cast<int>(s);
}

int64_t TNetDVRDataBase::GetRecordFileSize() {
  std::lock_guard<std::mutex> g(PlayerLock);
  if (RecordFile < 0) return 0;
  return std::max<int64_t>(compat::RawFileSize(RecordFile), 0);
}

bool TNetDVRDataBase::SameStream(const TNetDVRDataBase* Other) const {
  if (!Other || Channel != Other->Channel || Sub != Other->Sub) return false;
  // By the entry: two entries of one address are two devices, and a moved one keeps its streams.
  // Only readers of no session compare their addresses.
  if (Session || Other->Session) return Session == Other->Session;
  return Host == Other->Host && Port == Other->Port;
}

bool TNetDVRDataBase::Play(HWND Wnd) {
  std::lock_guard<std::mutex> g(PlayerLock);
  if (!Player) return true;
  if (Player->Opened) {
    Player->Stop();
    Player->CloseStream();
  }
  Player->Window = Wnd;
  Player->AssignPort(PortIndex);
  Player->SetStreamOpenMode(0);
  Player->OpenStream(Header, HeaderSize);
  TraceFeed = true;
  LastPictureCount = -2;  // a new player: its count starts afresh
  return Player->Play();
}

// The value -2 matches no count, as counts begin at -1, so the first look after Play or after a
// time without playing just starts the timer. With a Limit of 5000, a count of 120 first seen at
// tick 10000 gives false at 15000 and true at 15001.
bool TNetDVRDataBase::PictureStalled(uint32_t Limit) {
  std::lock_guard<std::mutex> g(PlayerLock);
  const uint32_t now = StreamTick();
  if (!Player || !Player->Opened || !Player->Playing || !Player->Window) {
    LastPictureCount = -2;
    return false;
  }
  const int count = Player->GetCurrentFrame();  // the last decoded picture's number, -1 before one
  if (count != LastPictureCount) {
    LastPictureCount = count;
    LastPictureTick = now;
    return false;
  }
  return now - LastPictureTick > Limit;
}

void TNetDVRDataBase::StopPlay() {
  std::lock_guard<std::mutex> g(PlayerLock);
  if (Player && Player->Opened) {
    Player->Stop();
    Player->CloseStream();
  }
}

void TNetDVRDataBase::FreePlayer() {
  // The player is moved out under the lock and destroyed after it, so a slow teardown does not
  // hold up threads waiting for PlayerLock.
  std::unique_ptr<TRPCBase> gone;
  {
    std::lock_guard<std::mutex> g(PlayerLock);
    gone = std::move(Player);
  }
  // No feed can reach it any more: every feed takes PlayerLock and finds no player.
  gone.reset();
}

// PlayerLock is not recursive: between Lock(true) and Lock(false) the same thread must not call a
// method that takes it, such as FeedPlayer or StopRecord, and that same thread has to unlock it.
void TNetDVRDataBase::Lock(bool Enter) {
  if (Enter) {
    PlayerLock.lock();
  } else {
    PlayerLock.unlock();
  }
}

bool TNetDVRDataBase::CaptureJpeg(std::string& Jpeg) {
  std::lock_guard<std::mutex> g(PlayerLock);
  return Player ? Player->CaptureJpeg(Jpeg) : false;
}

bool TNetDVRDataBase::FeedPlayer(const void* Buffer, int Size) {
  bool first = false;
  {
    std::lock_guard<std::mutex> g(PlayerLock);
    if (!Player || !Player->Opened) return false;
    first = TraceFeed.exchange(false);
    if (first) DebugLog("[SS]intput data start.");
    Player->InputData(Buffer, Size);
  }
  if (first) DebugLog("[SS]intput data end.");
  return true;
}

int TNetDVRDataBase::WriteRecordBlock(const void* Buffer, int Size, int* Error, TBFRec* PreRecord, int* Flushed) {
  std::lock_guard<std::mutex> g(PlayerLock);
  if (!Recording || RecordFile < 0) return 0;
  // With no PreRecord buffer the && stops before the exchange, so the pending flag survives for a
  // later call that brings one. The buffered blocks go in ahead of this block because they are
  // older.
  if (PreRecord != nullptr && PreRecordPending.exchange(false)) {
    const int fd = RecordFile;
    const int n = PreRecord->ForEachFrame([fd](const uint8_t* bytes, size_t size) {
      if (size > 0) compat::WriteRawFile(fd, bytes, size);  // a failed one is told by the block's own write
    });
    if (Flushed) *Flushed = n;
  }
  if (Size <= 0) return 1;
  if (compat::WriteRawFile(RecordFile, Buffer, static_cast<size_t>(Size))) return 1;
  if (Error) *Error = errno;
  return -1;
}

// A failed write sets WriteFailed; not recording also returns false but leaves that flag alone.
// The file stays open after a failure, so the next block is tried again.
bool WriteStreamToFile(TNetDVRDataBase* Reader, const void* Buffer, int Size, TBFRec* PreRecord, int* Flushed) {
  if (!Reader) return false;
  int error = 0;
  const int r = Reader->WriteRecordBlock(Buffer, Size, &error, PreRecord, Flushed);
  if (r == 0) return false;
  if (r > 0) {
    Reader->LastDataTick = StreamTick();
    return true;
  }
  DebugError("[Vqz]WriteFile Fail. ERR:" + std::to_string(error));
  Reader->WriteFailed = true;
  return false;
}

// ---------------------------------------------------------------------------------------------
// TNetDVRDirect

// The target of the channel's data event: the event holds the link, and the reader clears it
// (waiting for a call in flight) before it goes.
struct TNetDVRDirect::Link {
  struct Target {
    TNetDVRDirect* reader;
  };
  compat::CallbackSlot<Target> slot;
};

TNetDVRDirect::TNetDVRDirect() : link_(std::make_shared<Link>()) {
  link_->slot.Set({this});
}

// The link is cleared first, so no stream event can be inside OnStreamData while the player and
// the members go. The data event may outlive the reader, because it holds the shared link and not
// the reader.
TNetDVRDirect::~TNetDVRDirect() {
  link_->slot.Clear();
  FreePlayer();
  Shutdown();
}

bool TNetDVRDirect::IsDeviceActive() {
  return Session && Session->Active;
}

// The exchange takes the handle out in one step, so two threads closing at once cannot both close
// it. The result is 1 or 0 for a close or a reconnect, and -1 when no stream was open.
int TNetDVRDirect::CloseStream(bool DoReconnect) {
  if (DoReconnect) return Reconnect() ? 1 : 0;
  const int handle = StreamHandle.exchange(-1);
  if (handle >= 0 && Session) return Session->CloseChannel(handle) ? 1 : 0;
  return handle;
}

void TNetDVRDirect::Attach(TNetDVRBase* S, int Index, bool WithPlayer) {
  Session = S;
  Vendor = S ? S->Vendor : 0;
  if (!WithPlayer) return;
  std::unique_ptr<TRPCBase> port = MakePlayerPort(Vendor);
  if (port) {
    port->SourceBufferSize = kSourceBufferSize;
    port->Window = nullptr;
    PortIndex = Index;
  }
  // Declared outside the locked block so that the previous player is destroyed after PlayerLock is
  // released.
  std::unique_ptr<TRPCBase> old;
  {
    std::lock_guard<std::mutex> g(PlayerLock);
    old = std::move(Player);
    Player = std::move(port);
  }
}

// Does not close a stream this reader already has open; Reconnect closes the old handle before it
// calls this. The two unnamed arguments are unused, which is why Reconnect can pass an empty
// string and 0.
bool TNetDVRDirect::Open(const std::string& H, int Ch, const std::string&, int, uint8_t S, HWND PlayWindow) {
  std::lock_guard<std::mutex> open(OpenLock);
  if (!Session) return false;
  Host = H;
  Channel = Ch;
  Sub = S;
  LastDataTick = StreamTick();
  bool ok = false;
  if (!Session->Active) Session->SetActive(true);
  TDVRChannel* channel = Session->Active ? Session->GetChannel(Ch) : nullptr;
  if (channel) {
    const HWND wnd = DeviceDrawsNothing(Session->Vendor) ? nullptr : PlayWindow;
    auto link = link_;
    // Bound before OpenChannel so that blocks arriving during the open already have a target. The
    // lambda captures the shared link and not this, as the event may be called after the reader is
    // gone.
    channel->OnData = [link](TNetDVRBase* sender, TDVRChannel* c, uint8_t sub, const void* buffer, int size) {
      link->slot.Invoke([&](const Link::Target& t) { t.reader->OnStreamData(sender, c, sub, buffer, size); });
    };
    const int handle = Session->OpenChannel(static_cast<uint8_t>(Ch), 0, S, wnd);
    TSubChannel* sc = channel->GetSubChannel(S);
    sc->Open = handle >= 0;
    if (handle < 0) {
      DebugError("OPEN " + H + ", " + std::to_string(Ch) + " ERR " + std::to_string(Session->GetLastError()) + ".");
    } else {
      StreamHandle = handle;
      DebugLog("CAP " + H + ", " + std::to_string(Ch) + " Stream.");
      MakeIFrame(Ch);
      if (sc->HeaderLength <= 0) sc->WaitHeader(Session->IPType ? 6000 : 3000);
      const auto header = sc->HeaderBytes();
      if (header.empty()) {
        Session->CloseChannel(StreamHandle.exchange(-1));
        DebugError("OPEN " + H + ", " + std::to_string(Ch) + " ERR HEAD.");
      } else {
        SetHeader(header.data(), static_cast<int>(header.size()));
        DebugLog("OPEN " + H + ", " + std::to_string(Ch) + " SUC.");
        ok = true;
      }
    }
  }
  // The open may have waited seconds for the header, so the tick is set again and silence is
  // measured from here.
  LastDataTick = StreamTick();
  Opened = ok;
  return ok;
}

bool TNetDVRDirect::Reconnect() {
  if (!Session || !Session->Active) {
    StreamHandle = -1;
    return false;
  }
  const int handle = StreamHandle.exchange(-1);
  if (handle >= 0) Session->CloseChannel(handle);
  return Open(Host, Channel, "", 0, Sub, nullptr);
}

// The argument is ignored: the request goes out for the reader's own Channel and Sub.
void TNetDVRDirect::MakeIFrame(int) {
  if (Session) Session->MakeIFrame(static_cast<uint8_t>(Channel), Sub != 0);
}

int TNetDVRDirect::PTZ(bool Stop, uint16_t Command, uint16_t Speed) {
  if (!Session) return 0;
  const auto ch = static_cast<uint8_t>(Channel);
  return Stop ? Session->PTZStopControl(ch, Command, Speed) : Session->PTZControl(ch, Command, Speed);
}

bool TNetDVRDirect::CapturePicture(const std::string& FileName) {
  std::lock_guard<std::mutex> g(PlayerLock);
  return Player ? Player->CapturePicture(FileName) : false;
}

void TNetDVRDirect::OnStreamData(TNetDVRBase*, TDVRChannel*, uint8_t, const void* Buffer, int Size) {
  LastDataTick = StreamTick();
  if (OnData) OnData(this, Buffer, Size);
  FeedPlayer(Buffer, Size);
  int error = 0;
  bool raise = false;
  std::string name;
  {
    std::lock_guard<std::mutex> g(PlayerLock);
    if (RecordFile < 0 || !Recording) return;
    if (Size <= 0 || compat::WriteRawFile(RecordFile, Buffer, static_cast<size_t>(Size))) {
      WriteFailCount = 0;
      return;
    }
    error = errno;
    // Counts failures in a row, since a good write or an empty block resets it: after 19 failures
    // and one success it takes 20 more. With no OnWriteError handler the test does not pass and
    // the recording goes on trying.
    if (++WriteFailCount >= kWriteFailLimit && OnWriteError) {
      WriteFailCount = 0;
      name = RecordFileName;
      DebugError("[Vqz]WriteFile Fail. ERR:" + std::to_string(error));
      CloseRecordFile();
      WriteFailed = true;
      raise = true;
    }
  }
  // Raised after PlayerLock is released, so the handler can call StartRecord or StopRecord, which
  // take that lock.
  if (raise) OnWriteError(this, name, error);
}
