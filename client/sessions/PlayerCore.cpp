/*
 * Maps playback windows to player drivers and does the bookkeeping around them. TPlayerMgr fills
 * its slots with local players, SwapPlayer later replaces a slot through MakeDriver, and the
 * window opens a file or plays by time on the TPlayer it gets back. TPlayer copies the port and
 * start time out of the driver; PlayerOfPort and the position methods work from those copies, so a
 * new path that changes the driver's values has to copy them again.
 */
#include "client/sessions/PlayerCore.h"

#include <filesystem>

#include "client/base/FileIndexCore.h"
#include "client/base/HomeLayout.h"
#include "client/base/PureAPI.h"
#include "client/sessions/DHRPCore.h"
#include "client/sessions/HXRPCore.h"
#include "client/sessions/RemoteFiles.h"
#include "client/sessions/XMDPCore.h"
#include "client/sessions/XMRPCore.h"
#include "client/sessions/hikDPCore.h"
#include "client/sessions/hikRPCore.h"
#include "plugins/common/MakeCode.h"

namespace playercore {

namespace {

// The make only selects the class; it is not handed to the driver.
std::unique_ptr<TRPCBase> MakeDriver(uint8_t Make, bool Remote) {
  switch (Make) {
    case makecode::kHik:
    case makecode::kVkr:
      if (Remote) return std::make_unique<THikDPC>();
      return std::make_unique<THikRPC>();
    case makecode::kDah:
      return std::make_unique<TDHRPC>();
    case makecode::kOnvif:
    case makecode::kHxv:
    case makecode::kApl:
      return std::make_unique<THXRPC>();
    case makecode::kXmv:
      if (Remote) {
        TXMDPC::LoadLibrary();
        return std::make_unique<TXMDPC>();
      }
      return std::make_unique<TXMRPC>();
    default:
      return std::make_unique<THikRPC>();
  }
}

}  // namespace

// The list holds pointers, so the returned address stays valid while the vector grows; ClearFiles
// ends it.
TFileData* TPlayChannel::AddFile() {
  Files.push_back(std::make_unique<TFileData>());
  return Files.back().get();
}

// CurrentFile, ChannelNo and Host keep their values, and until the list is refilled
// GetFile(CurrentFile) gives nullptr.
void TPlayChannel::ClearFiles() {
  Files.clear();
}

TFileData* TPlayChannel::GetFile(int Index) const {
  if (Index < 0 || Index >= GetFileCount()) return nullptr;
  return Files[static_cast<size_t>(Index)].get();
}

TPlayChannel* TPlayChannels::AddChannel() {
  Channels.push_back(std::make_unique<TPlayChannel>());
  return Channels.back().get();
}

// Empties the lists but keeps the channel objects, so a PlayChannel pointer to one stays valid;
// Clear would free them.
void TPlayChannels::ClearAllFiles() {
  for (auto& c : Channels) c->ClearFiles();
}

TPlayChannel* TPlayChannels::GetChannel(int Index) const {
  if (Index < 0 || Index >= GetCount()) return nullptr;
  return Channels[static_cast<size_t>(Index)].get();
}

void TPlayChannels::Clear() {
  Channels.clear();
}

TPlayer::TPlayer(uint8_t Make, bool Remote) : Driver(MakeDriver(Make, Remote)) {}

TPlayer::~TPlayer() = default;

bool TPlayer::OpenFile(const std::string& Path) {
  // An index path ("C:\\FDB\\host\\name") opens where that drive's record folder lies here.
  const bool r = Driver->OpenFile(Driver->IsRemote ? Path : corvel::LocalFilePath(Path).string());
  // A driver that reports -1 leaves the previous Port standing.
  if (Driver->Port != -1) Port = Driver->Port;
  // The name is parsed from Path as given, not from the mapped local path, and also after a failed
  // open, so StartTime is overwritten either way.
  corvel::TFileNameData name;
  corvel::ParseFilePath(Path, name, true);
  StartTime = name.start;
  return r;
}

bool TPlayer::PlayByTime(int Channel, rpc::TDateTime Day) {
  Driver->CloseFile(true);
  const bool r = Driver->PlayByTime(Channel, 0, Day, 0, 0, 0);
  StartTime = Driver->StartTime;
  return r;
}

rpc::TDateTime TPlayer::GetPlayPosition() {
  const int played = Driver->GetPlayedTime();
  if (StartTime == 0) return played;
  // TDateTime counts days, so 21600 played seconds add 21600 / 86400 = 0.25, which is six hours.
  return StartTime + played / 86400.0;
}

std::optional<rpc::TDateTime> TPlayer::KnownPlayPosition() {
  const int played = Driver->GetPlayedTime();
  // Asked again on each call until the remote driver has a start; once non-zero, the value is
  // kept.
  if (StartTime == 0 && Driver->IsRemote) StartTime = Driver->StartTime;
  if (StartTime == 0) return std::nullopt;
  return StartTime + played / 86400.0;
}

int TPlayer::GetTotalTime() {
  const int t = Driver->GetTotalTime();
  return t == 0 ? 1 : t;
}

TPlayerMgr::TPlayerMgr(int Count) : Count(Count < 0 ? 0 : Count) {
  // this->Count is the clamped member; plain Count here would be the parameter, which may be
  // negative.
  for (int i = 0; i < this->Count; ++i) {
    auto p = std::make_unique<TPlayer>(0, false);
    p->Driver->AssignPort(i);
    p->WindowIndex = i;
    p->Port = p->Driver->Port;
    players_.push_back(std::move(p));
  }
}

TPlayerMgr::~TPlayerMgr() {
  // Players go first because their PlayChannel may point into Channels.
  players_.clear();
  Channels.Clear();
}

TPlayer* TPlayerMgr::SwapPlayer(uint8_t Make, int Window, bool Remote) {
  if (Window < 0 || Window >= Count) return nullptr;
  auto& slot = players_[static_cast<size_t>(Window)];
  TRPCBase& old = *slot->Driver;
  old.Stop();
  old.CloseFile(true);
  // A reused player keeps its Port, PlayChannel and StartTime. A replacement starts with
  // PlayChannel null and StartTime 0, so the window has to set its channel again.
  if (old.Vendor == Make && old.IsRemote == Remote) return slot.get();
  // The old player has stopped and closed: it goes now, and its port back to its library. A
  // file-end message it posted before is recognised as stale by PlayerOfPort.
  old.AssignPort(Window + 20);
  // For window 3 the old driver was just moved to port 23, before the new one is assigned 3. The
  // reference old dangles from here on, and the slot is null until the move below, so nothing in
  // between may look players up.
  slot.reset();
  ++retired_;
  auto p = std::make_unique<TPlayer>(Make, Remote);
  p->Driver->AssignPort(Window);
  p->WindowIndex = Window;
  p->Port = p->Driver->Port;
  slot = std::move(p);
  return slot.get();
}

void TPlayerMgr::StopAll() {
  for (auto& p : players_) {
    p->Driver->Stop();
    p->Driver->CloseFile(true);
    p->Driver->ClearWindow();
    // Dropped so that the window can clear Channels afterwards without leaving a dangling pointer
    // here.
    p->PlayChannel = nullptr;
  }
}

TPlayer* TPlayerMgr::GetPlayer(int Window) const {
  if (Window < 0 || Window >= Count) return nullptr;
  return players_[static_cast<size_t>(Window)].get();
}

TPlayer* TPlayerMgr::PlayerOfPort(int32_t Port) const {
  for (const auto& p : players_)
    if (p->Port == Port && (p->Driver->Opened || p->Driver->Playing)) return p.get();
  return nullptr;
}

int GetTransferRate(const TTransferCounter& Counter, rpc::TDateTime Now) {
  // Unsigned subtraction survives a counter that wrapped: StartMark 4294966272 and Bytes 1024 give
  // 2048, so 2 KB/s over one second.
  const uint32_t bytes = Counter.Bytes - Counter.StartMark;
  int64_t seconds = remotefiles::SecondsBetween(Counter.StartTime, Now);
  if (seconds < 1) seconds = 1;
  return static_cast<int>(bytes / 1024 / static_cast<uint64_t>(seconds));
}

std::string TFileServer::OwnFolder() {
  return corvel::HomePath(corvel::THomeFile::PlayCache).string() + "/";
}

TFileServer::TFileServer() : CacheFolder(OwnFolder()) {
  std::error_code ec;
  // With ec a folder that cannot be created raises no exception; the constructor carries on.
  std::filesystem::create_directories(CacheFolder, ec);
}

TFileServer::~TFileServer() {
  Transfer.reset();
  if (CacheFolder != OwnFolder()) return;
  std::error_code ec;
  std::filesystem::remove(CacheFolder + "Cache.ini", ec);
}

void TFileServer::SetCachePath(const std::string& Path) {
  if (Path.empty() || Path == CacheFolder) return;
  // Must run before CacheFolder is overwritten, since both the ownership test and the deletion
  // need the old folder. The new folder is not created here.
  if (CacheFolder == OwnFolder()) corvel::DeleteFolderFiles(CacheFolder, false);
  CacheFolder = Path;
  if (CacheFolder.empty() || CacheFolder.back() != '/') CacheFolder += '/';
}

}  // namespace playercore
