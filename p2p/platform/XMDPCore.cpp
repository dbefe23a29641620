#include "XMDPCore.h"

#include <map>
#include <mutex>

#include "RemoteFiles.h"
#include "XMDVRsdk.h"
#include "compat/message.h"

// What a playback callback reaches: the own port while a playback is open.
struct TXMFeed {
  std::mutex Lock;
  bool Open = false;       // guarded by Lock
  TXMRPC* Port = nullptr;  // guarded by Lock; fed only while Open
};

namespace {

std::mutex g_feeds_lock;
std::map<intptr_t, std::shared_ptr<TXMFeed>> g_feeds;  // guarded by g_feeds_lock
intptr_t g_next_feed = 1;                              // guarded by g_feeds_lock

std::shared_ptr<TXMFeed> FeedOf(intptr_t id) {
  std::lock_guard g(g_feeds_lock);
  auto it = g_feeds.find(id);
  return it == g_feeds.end() ? nullptr : it->second;
}

LONG FindCode(int RecType) {
  switch (RecType) {
    case 1:
      return 3;
    case 2:
      return 4;
    case 3:
      return 2;
    case 4:
      return 1;
    default:
      return 0;
  }
}

LONG PlayCode(int RecType) {
  switch (RecType) {
    case 1:
      return 1;
    case 2:
      return 2;
    case 3:
      return 5;
    case 4:
      return 3;
    default:
      return 0;
  }
}

const TPluginEntries* Api() {
  return IsMarlinLoaded() ? &MarlinApi() : nullptr;
}

}  // namespace

TXMDPC::TXMDPC() : own_(std::make_unique<TXMRPC>()), feed_(std::make_shared<TXMFeed>()) {
  Vendor = 18;
  IsRemote = true;
  State = RPC_STATE_STOPPED;
  Port = 0;
  LoginHandle = 0;
  PlayHandle = 0;
  SourceBufferSize = 500000;
  FrameBufferSize = 100000;
  feed_->Port = own_.get();
  {
    std::lock_guard g(g_feeds_lock);
    feed_id_ = g_next_feed++;
    g_feeds[feed_id_] = feed_;
  }
  BindMarlinLibrary();
}

TXMDPC::~TXMDPC() {
  Stop();
  CloseFile(true);
  Logout();
  std::lock_guard g(g_feeds_lock);
  g_feeds.erase(feed_id_);
}

bool TXMDPC::LoadLibrary() {
  BindMarlinLibrary();
  return IsMarlinLoaded();
}

LONG COMPAT_STDCALL TXMDPC::PlaybackDataToPlayer(LONG, LONG, const BYTE* Data, LONG Length, intptr_t User) {
  try {
    auto feed = FeedOf(User);
    if (!feed) return 1;
    std::lock_guard g(feed->Lock);
    if (feed->Open && feed->Port) feed->Port->InputData(Data, Length);
  } catch (...) {
  }
  return 1;
}

bool TXMDPC::Control(LONG Code, LONG* Value) {
  auto* api = Api();
  if (!api || !api->FilePlayControl || PlayHandle == 0) return false;
  return api->FilePlayControl(PlayHandle, Code, Value, Value ? 4 : 0, 0, 0) != 0;
}

int TXMDPC::GetFrameRate() {
  return 25;
}
int TXMDPC::GetReservedValue() {
  return -1;
}
int TXMDPC::GetDisplayBufCount() {
  return 1;
}
int TXMDPC::GetFileHeadLength() {
  return 0;
}
int TXMDPC::GetLastError() {
  return own_->GetLastError();
}
int TXMDPC::GetCurrentFrame() {
  return 0;
}
int TXMDPC::GetPlayedTime() {
  return Opened ? own_->GetPlayedTime() : 0;
}
int TXMDPC::GetTotalFrames() {
  return 0;
}
int TXMDPC::GetTotalTime() {
  return PlayHandle != 0 ? TotalSeconds : 1;
}
int TXMDPC::GetSDKVersion() {
  return 0;
}
int TXMDPC::GetVolume() {
  if (PlayHandle == 0) return 1;
  LONG v = 0;
  Control(4112, &v);
  return own_->GetVolume();
}
void TXMDPC::ReservedCall() {}
bool TXMDPC::SetCurrentFrame(int) {
  return false;
}

bool TXMDPC::SeekSeconds(int Seconds) {
  if (PlayHandle == 0 || TotalSeconds == 0) return false;
  LONG percent = Seconds * 100 / TotalSeconds;
  if (percent > 100) percent = 100;
  if (percent <= 0) percent = 1;  // the plug-in takes 1..100
  const bool r = Control(4104, &percent);
  if (r) own_->SeekSeconds(Seconds);
  return r;
}

bool TXMDPC::SetVolume(uint16_t Volume) {
  if (PlayHandle == 0) return false;
  LONG v = Volume;
  const bool r = Control(4105, &v);
  own_->SetVolume(Volume);
  return r;
}

bool TXMDPC::IsQuarterDisplay() {
  return false;
}
bool TXMDPC::SetQuarterDisplay(bool) {
  return false;
}

int TXMDPC::GetDownloadPos() {
  auto* api = Api();
  if (DownloadHandle <= 0 || !api || !api->GetFileDownloadPos) return 0;
  LONG pos = 0, done = 0;
  return api->GetFileDownloadPos(DownloadHandle, &pos, &done) != 0 ? pos : 0;
}

int TXMDPC::GetFileDuration(const std::string&) {
  return 0;
}
int TXMDPC::GetFileFrameCount(const std::string&) {
  return 0;
}
bool TXMDPC::LoadPlayerLibrary() {
  return LoadLibrary();
}
bool TXMDPC::SetStreamOpenMode(int) {
  return false;
}
bool TXMDPC::OpenStream(const void*, int) {
  return false;
}
bool TXMDPC::CloseStream() {
  return false;
}

void TXMDPC::StartOwnPort() {
  own_->SetStreamOpenMode(1);
  own_->Window = Window;
  own_->AssignPort(Port);
  const uint8_t header = 0;
  own_->OpenStream(&header, 1);
  own_->Play();
  std::lock_guard g(feed_->Lock);
  feed_->Open = true;
}

bool TXMDPC::OpenFile(const std::string& Name) {
  if (PlayHandle != 0) CloseFile(true);
  State = RPC_STATE_OPENED;
  DoStateChange();
  Playing = false;
  std::string device_name;
  rpc::TDateTime start = 0;
  GetFileInfo(Name, nullptr, &start, &device_name);
  StartTime = start;
  auto* api = Api();
  PlayHandle = api && api->FilePlay
                   ? api->FilePlay(LoginHandle, device_name.c_str(), Window, &TXMDPC::PlaybackDataToPlayer, feed_id_)
                   : 0;
  Opened = PlayHandle != 0;
  if (Opened) {
    State = RPC_STATE_PLAYING;
    LONG total = 0;
    if (api->FilePlayControl && api->FilePlayControl(PlayHandle, 4103, &total, 4, 0, 0) != 0) {
      if (total > 0 || TotalSeconds == 0) TotalSeconds = total;
      FileName = Name;
    }
    StartOwnPort();
    Play();
  } else {
    PlayHandle = 0;
  }
  DoStateChange();
  return Opened;
}

bool TXMDPC::CloseFile(bool Repaint) {
  if (!Opened) return true;
  Opened = false;
  {
    std::lock_guard g(feed_->Lock);
    feed_->Open = false;
  }
  if (PlayHandle != 0) {
    if (auto* api = Api(); api && api->FilePlayStop) api->FilePlayStop(PlayHandle);
    own_->Stop();
    own_->CloseStream();
  }
  PlayHandle = 0;
  Playing = false;
  State = RPC_STATE_STOPPED;
  if (Repaint) ClearWindow();
  DoStateChange();
  return true;
}

bool TXMDPC::InputData(const void*, int) {
  return false;
}

bool TXMDPC::Play() {
  if (PlayHandle == 0) return false;
  const bool r = Control(4096);
  own_->Play();
  Playing = r;
  State = RPC_STATE_PLAYING;
  DoStateChange();
  return r;
}

bool TXMDPC::Pause(bool On) {
  if (PlayHandle == 0) return false;
  LONG v = On ? 1 : 0;
  const bool r = Control(4097, &v);
  own_->Pause(On);
  if (r) {
    State = On ? RPC_STATE_PAUSED : RPC_STATE_PLAYING;
    DoStateChange();
  }
  return r;
}

bool TXMDPC::Stop() {
  if (PlayHandle == 0) return false;
  const bool r = Control(4102);
  CloseFile(true);
  if (r) {
    State = RPC_STATE_STOPPED;
    DoStateChange();
  }
  return r;
}

bool TXMDPC::SetSound(bool On) {
  return PlayHandle > 0 ? own_->SetSound(On) : false;
}

bool TXMDPC::Fast() {
  if (PlayHandle == 0) return false;
  State = RPC_STATE_FAST;
  const bool r = Control(4098);
  own_->Fast();
  State = RPC_STATE_FAST;
  DoStateChange();
  return r;
}

bool TXMDPC::Slow() {
  if (PlayHandle == 0) return false;
  State = RPC_STATE_SLOW;
  own_->Slow();
  const bool r = Control(4099);
  State = RPC_STATE_SLOW;
  DoStateChange();
  return r;
}

bool TXMDPC::StepBack() {
  return false;
}
bool TXMDPC::StepForward() {
  return Control(4100);
}
bool TXMDPC::GetPictureSize(int*, int*) {
  return false;
}
bool TXMDPC::CapturePicture(const std::string& Path) {
  return PlayHandle != 0 ? own_->CapturePicture(Path) : false;
}
bool TXMDPC::ConvertToBmpFile(const void*, int, int, int, int, const std::string&) {
  return false;
}
bool TXMDPC::ThrowBFrames(int) {
  return false;
}
bool TXMDPC::SetPicQuality(int) {
  return false;
}
bool TXMDPC::RefreshPlay() {
  return false;
}
bool TXMDPC::ResetSourceBufFlag() {
  return false;
}
int TXMDPC::GetSourceBufferRemain() {
  return 0;
}
bool TXMDPC::RegisterDrawFun(TRPCDrawCallback, void*) {
  return false;
}
bool TXMDPC::SetDisplayCallback(TRPCDisplayCallback) {
  return false;
}
bool TXMDPC::SetOverlayMode(int, COLORREF) {
  return false;
}
bool TXMDPC::CutFile(const std::string&, int, int) {
  return false;
}
bool TXMDPC::ClearSourceBuffer() {
  return false;
}
bool TXMDPC::GetColor(int*, int*, int*, int*) {
  return false;
}
bool TXMDPC::SetColor(int, int, int, int) {
  return false;
}
void TXMDPC::SetNotifyWindow(HWND Wnd, uint32_t Message) {
  NotifyWindow = Wnd;
  NotifyMessage = Message;
}
int TXMDPC::GetFileDurationAlt(const std::string&) {
  return 0;
}
int TXMDPC::GetFileFrameCountAlt(const std::string&) {
  return 0;
}
bool TXMDPC::SetDisplayRegion(RECT* Rect, bool On) {
  return own_->SetDisplayRegion(Rect, On);
}

bool TXMDPC::Login(const std::string& Host, const std::string& User, const std::string& Password, int HostPort) {
  if (LoginHandle > 0) Logout();
  auto* api = Api();
  if (!api || !api->Login) return false;
  TPluginDeviceInfo info{};
  LoginHandle = api->Login(Host.c_str(), User.c_str(), Password.c_str(), HostPort, &info);
  LoggedIn = LoginHandle > 0;
  if (!LoggedIn) {
    LoginHandle = 0;
    return false;
  }
  ChannelNames.clear();
  for (int ch = 0; ch < info.ChannelCount && api->GetChannelName; ++ch) {
    char name[256] = {};
    LONG length = sizeof name;
    if (api->GetChannelName(LoginHandle, ch, name, &length) != 0) ChannelNames.emplace_back(name);
  }
  return true;
}

bool TXMDPC::Logout() {
  if (LoginHandle <= 0) {
    LoginHandle = 0;
    return false;
  }
  CloseFile(true);
  auto* api = Api();
  const LONG r = api && api->Logout ? api->Logout(LoginHandle) : 0;
  LoginHandle = 0;
  LoggedIn = false;
  return r != 0;
}

int TXMDPC::FindFiles(int Channel, int RecType, rpc::TDateTime Start, rpc::TDateTime End) {
  ClearRecFiles();
  auto* api = Api();
  if (!api || !api->FindFile || !api->FindGetData) return 0;
  const SYSTEMTIME from = remotefiles::SystemTimeOf(Start), to = remotefiles::SystemTimeOf(End);
  const LONG count = api->FindFile(LoginHandle, Channel, FindCode(RecType), 0, &from, &to);
  if (count <= 0) return count;
  std::vector<TPluginFindRecord> records(static_cast<size_t>(count));
  api->FindGetData(LoginHandle, Channel, records.data(), static_cast<LONG>(records.size() * sizeof(TPluginFindRecord)));
  for (const auto& r : records) RecFiles.push_back(remotefiles::FileOfPluginRecord(r));
  return count;
}

void TXMDPC::GetFileInfo(const std::string& Name, uint32_t* Size, rpc::TDateTime* Start, std::string* DeviceFileName) {
  const TRecFileInfo* f = remotefiles::FindByName(RecFiles, Name, true);
  if (!f) {
    if (DeviceFileName) DeviceFileName->clear();
    return;
  }
  if (Size) *Size = f->FileSize;
  if (Start) *Start = f->StartTime;
  if (DeviceFileName) *DeviceFileName = f->FileName;
  TotalSeconds = remotefiles::PlayLength(*f);
}

bool TXMDPC::PlayByTime(int Channel, int RecType, rpc::TDateTime Day, rpc::TDateTime End, int, int) {
  if (!LoggedIn) return false;
  auto* api = Api();
  if (!api || !api->FilePlayByTime) return false;
  const SYSTEMTIME from = remotefiles::SystemTimeOf(Day);
  SYSTEMTIME to = from;
  if (End != 0) {
    to = remotefiles::SystemTimeOf(End);
  } else {
    to.wHour = 23;
    to.wMinute = 59;
    to.wSecond = 59;
  }
  StartTime = 0;
  PlayHandle = api->FilePlayByTime(LoginHandle, Channel, PlayCode(RecType), &from, &to, Window,
                                   &TXMDPC::PlaybackDataToPlayer, feed_id_);
  Opened = PlayHandle != 0;
  if (!Opened) return false;
  StartOwnPort();
  Play();
  GetPlayedTime();
  StartTime = Day;
  TotalSeconds = remotefiles::SecondsBetween(Day, remotefiles::TimeOfSystem(to));
  return true;
}

bool TXMDPC::DownloadByTime(int, int Channel, rpc::TDateTime Start, rpc::TDateTime End, const std::string& Path) {
  if (!LoggedIn) return false;
  auto* api = Api();
  if (!api || !api->GetFileByTime) return false;
  const SYSTEMTIME from = remotefiles::SystemTimeOf(Start), to = remotefiles::SystemTimeOf(End);
  DownloadHandle = api->GetFileByTime(LoginHandle, Channel, 0, &from, &to, Path.c_str(), 0);
  return DownloadHandle != 0;
}

bool TXMDPC::DownloadByName(const std::string& Name, const std::string& Path) {
  if (!LoggedIn) return false;
  auto* api = Api();
  if (!api || !api->GetFileByName) return false;
  std::string device_name;
  GetFileInfo(Name, nullptr, nullptr, &device_name);
  DownloadHandle = api->GetFileByName(LoginHandle, 0, device_name.c_str(), Path.c_str(), 0);
  return DownloadHandle != 0;
}

bool TXMDPC::StopDownload() {
  auto* api = Api();
  if (DownloadHandle <= 0 || !api || !api->StopDownload) return false;
  const LONG r = api->StopDownload(DownloadHandle);
  DownloadHandle = -1;
  return r != 0;
}
