/*
 * Plays, searches and downloads recordings through a plug-in's function table, in one of two ways
 * set by the row. With an own port, the plug-in's callback finds a feed by number and passes each
 * block to that port, which decodes it; without one, the plug-in draws into the window and
 * positions come from its picture clock. Login comes before searching, playing or downloading, and
 * StartOwnPort runs once the plug-in has given a valid play handle. Playback commands go out
 * through Control as numeric codes and, where there is an own port, are repeated on it. The feed's
 * lock and Open flag are what the owner's thread and the plug-in's threads share.
 */
#include "client/sessions/PluginDPCore.h"

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "client/sessions/RemoteFiles.h"
#include "compat/datetime.h"
#include "compat/export_guard.h"

// What a playback callback reaches: the own port while a playback is open.
struct TPluginFeed {
  // Held for the whole of InputData, so whoever takes it to clear Open also waits for a block
  // already on its way into the port.
  std::mutex Lock;
  bool Open = false;       // guarded by Lock
  TXMRPC* Port = nullptr;  // guarded by Lock; fed only while Open
  uint64_t Fed = 0;        // guarded by Lock: blocks handed to Port
};

namespace {

std::mutex g_feeds_lock;
std::map<intptr_t, std::shared_ptr<TPluginFeed>> g_feeds;  // guarded by g_feeds_lock
// Numbering starts at 1 and FeedId answers 0 for a driver without a port, so 0 finds no feed.
intptr_t g_next_feed = 1;                                  // guarded by g_feeds_lock

// Copies the shared pointer out under the table lock, so the feed stays alive for the caller even
// if the driver erases its entry a moment later. The table lock is released before the feed's own
// lock is taken, so the two are not nested here.
std::shared_ptr<TPluginFeed> FeedOf(intptr_t id) {
  std::lock_guard g(g_feeds_lock);
  auto it = g_feeds.find(id);
  return it == g_feeds.end() ? nullptr : it->second;
}

}  // namespace

// Keeps a reference to the row, which must outlive the driver. A plug-in that does not load is no
// error here: Api() then answers null and the operations that need an entry fail one by one.
TPluginDPC::TPluginDPC(const pluginmakes::TPluginPlaybackMake& MakeRow) : Row(MakeRow) {
  Vendor = Row.Vendor;
  IsRemote = true;
  State = RPC_STATE_STOPPED;
  Port = 0;
  // The handles start at the row's None rather than 0, because on a row whose None is -1 the value
  // 0 is a valid handle.
  LoginHandle = Row.None;
  PlayHandle = Row.None;
  DownloadHandle = Row.None;
  SourceBufferSize = Row.SourceBufferSize;
  FrameBufferSize = 100000;
  if (Row.OwnPort) {
    own_ = std::make_unique<TXMRPC>();
    feed_ = std::make_shared<TPluginFeed>();
    feed_->Port = own_.get();
    std::lock_guard g(g_feeds_lock);
    feed_id_ = g_next_feed++;
    g_feeds[feed_id_] = feed_;
  }
  Row.Library().Bind();
}

// The order matters: the playback and, where the row asks for it, the download end while the login
// they belong to still stands. The feed leaves the table last; a callback that already holds it
// finds Open false and does not touch the port about to be destroyed.
TPluginDPC::~TPluginDPC() {
  Stop();
  CloseFile(true);
  if (Row.EndStopsDownload && Valid(DownloadHandle)) StopDownload();
  Logout();
  if (feed_) {
    std::lock_guard g(g_feeds_lock);
    g_feeds.erase(feed_id_);
  }
}

const TPluginEntries* TPluginDPC::Api() const {
  return Row.Library().Loaded() ? &Row.Library().Api() : nullptr;
}

bool TPluginDPC::LoadLibrary(const pluginmakes::TPluginPlaybackMake& row) {
  row.Library().Bind();
  return row.Library().Loaded();
}

bool TPluginDPC::LoadPlayerLibrary() {
  return LoadLibrary(Row);
}

uint64_t TPluginDPC::BlocksFed() const {
  if (!feed_) return 0;
  std::lock_guard g(feed_->Lock);
  return feed_->Fed;
}

// User is a feed number, not a pointer, so a call that comes after the driver is gone finds
// nothing and drops its block. The answer is 1 whether or not the block was used.
LONG COMPAT_STDCALL TPluginDPC::PlaybackDataToPlayer(LONG, LONG, const BYTE* Data, LONG Length, intptr_t User) {
  compat::GuardBoundary("platform: a plug-in playback's data callback", [&] {
    auto feed = FeedOf(User);
    if (!feed) return;
    std::lock_guard g(feed->Lock);
    // Blocks that arrive between the plug-in's play call and the end of StartOwnPort are dropped
    // here, as Open is still false.
    if (feed->Open && feed->Port) {
      feed->Port->InputData(Data, Length);
      ++feed->Fed;
    }
  });
  return 1;
}

TPluginPlaybackCallback TPluginDPC::FeedCallback() const {
  return own_ ? &TPluginDPC::PlaybackDataToPlayer : nullptr;
}

int TPluginDPC::GetFrameRate() {
  return 25;
}
int TPluginDPC::GetReservedValue() {
  return -1;
}
int TPluginDPC::GetDisplayBufCount() {
  return 1;
}
int TPluginDPC::GetFileHeadLength() {
  return 0;
}
int TPluginDPC::GetCurrentFrame() {
  return 0;
}
int TPluginDPC::GetTotalFrames() {
  return 0;
}
int TPluginDPC::GetSDKVersion() {
  return 0;
}
void TPluginDPC::ReservedCall() {}
bool TPluginDPC::SetCurrentFrame(int) {
  return false;
}
bool TPluginDPC::IsQuarterDisplay() {
  return false;
}
bool TPluginDPC::SetQuarterDisplay(bool) {
  return false;
}
int TPluginDPC::GetFileDuration(const std::string&) {
  return 0;
}
int TPluginDPC::GetFileFrameCount(const std::string&) {
  return 0;
}
bool TPluginDPC::StepForward() {
  return Control(4100);
}
bool TPluginDPC::GetPictureSize(int*, int*) {
  return false;
}
bool TPluginDPC::ThrowBFrames(int) {
  return false;
}
bool TPluginDPC::RefreshPlay() {
  return false;
}
bool TPluginDPC::ResetSourceBufFlag() {
  return false;
}
int TPluginDPC::GetSourceBufferRemain() {
  return 0;
}
bool TPluginDPC::RegisterDrawFun(TRPCDrawCallback, void*) {
  return false;
}
bool TPluginDPC::SetDisplayCallback(TRPCDisplayCallback) {
  return false;
}
bool TPluginDPC::SetOverlayMode(int, COLORREF) {
  return false;
}
bool TPluginDPC::CutFile(const std::string&, int, int) {
  return false;
}
bool TPluginDPC::ClearSourceBuffer() {
  return false;
}
bool TPluginDPC::GetColor(int*, int*, int*, int*) {
  return false;
}
bool TPluginDPC::SetColor(int, int, int, int) {
  return false;
}
int TPluginDPC::GetFileDurationAlt(const std::string&) {
  return 0;
}
int TPluginDPC::GetFileFrameCountAlt(const std::string&) {
  return 0;
}

// Every playback command passes through here, and a nonzero answer counts as success. Out and
// InOut carry addresses as integers, so what they point to must live until the call returns.
bool TPluginDPC::Control(LONG Code, void* Value, LONG Length, intptr_t Out, intptr_t InOut) {
  const TPluginEntries* api = Api();
  if (!api || !api->FilePlayControl || !Valid(PlayHandle)) return false;
  return api->FilePlayControl(PlayHandle, Code, static_cast<LONG*>(Value), Length, Out, InOut) != 0;
}

// Works in two calls: FindFile answers how many records match, then FindGetData fills an array of
// that size, given in bytes. RecFiles is emptied first, so a failed search leaves no old results.
// A negative answer from FindFile is passed on as it is, while a missing entry gives 0.
int TPluginDPC::FindFiles(int Channel, int RecType, rpc::TDateTime Start, rpc::TDateTime End) {
  ClearRecFiles();
  const TPluginEntries* api = Api();
  if (!api || !api->FindFile || !api->FindGetData) return 0;
  const SYSTEMTIME from = remotefiles::SystemTimeOf(Start), to = remotefiles::SystemTimeOf(End);
  const LONG count =
      api->FindFile(LoginHandle, Channel, pluginmakes::RecordCode(Row.FindCodes, RecType), 0, &from, &to);
  if (count <= 0) return count;
  std::vector<TPluginFindRecord> records(static_cast<size_t>(count));
  api->FindGetData(LoginHandle, Channel, records.data(), static_cast<LONG>(records.size() * sizeof(TPluginFindRecord)));
  for (const auto& r : records) RecFiles.push_back(remotefiles::FileOfPluginRecord(r));
  return count;
}

void TPluginDPC::GetFileInfo(const std::string& Name, uint32_t* Size, rpc::TDateTime* Start,
                             std::string* DeviceFileName) {
  LookUpFile(Name, true, Size, Start, DeviceFileName);
}

// Only starts the transfer and keeps its handle; GetDownloadPos reads the progress and
// StopDownload ends it.
bool TPluginDPC::DownloadByTime(int, int Channel, rpc::TDateTime Start, rpc::TDateTime End, const std::string& Path) {
  const TPluginEntries* api = Api();
  if (!LoggedIn || !api || !api->GetFileByTime) return false;
  const SYSTEMTIME from = remotefiles::SystemTimeOf(Start), to = remotefiles::SystemTimeOf(End);
  DownloadHandle = api->GetFileByTime(LoginHandle, Channel, 0, &from, &to, Path.c_str(), 0);
  return Valid(DownloadHandle);
}

bool TPluginDPC::StopDownload() {
  const TPluginEntries* api = Api();
  if (!Valid(DownloadHandle) || !api || !api->StopDownload) return false;
  const LONG r = api->StopDownload(DownloadHandle);
  // -1 fails Valid on both kinds of row, being neither above 0 nor at least 0, so a second stop
  // does nothing.
  DownloadHandle = -1;
  return r != 0;
}

// With an own port the error is the port's, even when it was the plug-in that refused the call.
int TPluginDPC::GetLastError() {
  if (own_) return own_->GetLastError();
  const TPluginEntries* api = Api();
  return api && api->GetLastError ? api->GetLastError() : 0;
}

// Turns the picture's time of day into seconds since the start. With StartTime at 10:00:00 and a
// picture at 10:01:30, the plug-in answers 36090 and the result is 36090 - 36000 = 90.
int TPluginDPC::PictureSeconds() {
  if (!HasPlay() || !Opened) return 0;
  LONG seconds = 0, date = 4;
  if (!Control(4103, nullptr, 0, reinterpret_cast<intptr_t>(&seconds), reinterpret_cast<intptr_t>(&date))) return 0;
  // No picture time yet: StartTime stays 0, which keeps the wait in PlayByTime going.
  if (seconds == 0) return 1;
  if (StartTime == 0) {
    // The date comes as one decimal number: 20240315 splits into 2024, 3 and 15.
    const rpc::TDateTime day = remotefiles::TimeOfParts(date / 10000, date / 100 % 100, date % 100, 0, 0, 0);
    StartTime = compat::DateOf(day) + seconds / 86400.0;
  }
  const auto t = compat::DecodeDateTime(StartTime);
  return seconds - (t.hour * 3600 + t.minute * 60 + t.second);
}

int TPluginDPC::GetPlayedTime() {
  if (!own_) return PictureSeconds();
  return Opened ? own_->GetPlayedTime() : 0;
}

int TPluginDPC::GetTotalTime() {
  return HasPlay() ? TotalSeconds : 1;
}

// With an own port the plug-in is asked too, but the port's volume is the answer. Without a
// playback the result is 1.
int TPluginDPC::GetVolume() {
  // Values go as a LONG whatever length the code names: a plug-in may read the whole word.
  LONG v = 0;
  if (!own_) return Control(4112, &v, 2) ? v : 1;
  if (!HasPlay()) return 1;
  Control(4112, &v, 2);
  return own_->GetVolume();
}

// Without a playback, an own-port driver answers false and a self-drawing one answers whether the
// volume is nonzero. Otherwise the result is the plug-in's, though the own port takes the volume
// either way.
bool TPluginDPC::SetVolume(uint16_t Volume) {
  if (!HasPlay()) return own_ ? false : Volume != 0;
  LONG v = Volume;
  const bool r = Control(4105, &v, 2);
  if (own_) own_->SetVolume(Volume);
  return r;
}

bool TPluginDPC::SeekSeconds(int Seconds) {
  if (!own_) {
    // A plug-in that draws itself seeks to a time of day.
    SYSTEMTIME at = remotefiles::SystemTimeOf(StartTime + Seconds / 86400.0);
    // TDateTime counts days, hence the division by 86400: 90 seconds after a 10:00:00 start asks
    // for 10:01:30.
    return Control(4104, &at, sizeof at);
  }
  if (!HasPlay() || TotalSeconds == 0) return false;
  // Whole percent only: 90 seconds into 3600 gives 2, and 10 seconds gives 0, which is raised to 1
  // below. The zero total was refused above because of this division.
  LONG percent = Seconds * 100 / TotalSeconds;
  if (percent > 100) percent = 100;
  if (percent <= 0) percent = 1;  // the plug-in takes 1..100
  const bool r = Control(4104, &percent, 4);
  // The port moves only when the plug-in accepted the seek, so the two stay at the same place.
  if (r) own_->SeekSeconds(Seconds);
  return r;
}

int TPluginDPC::GetDownloadPos() {
  const TPluginEntries* api = Api();
  if (!Valid(DownloadHandle) || !api || !api->GetFileDownloadPos) return 0;
  LONG a = 0, b = 0;
  if (api->GetFileDownloadPos(DownloadHandle, &a, &b) == 0) return 0;
  // The XM plug-in answers the percentage itself; the TA plug-in the total and the part done.
  if (own_) return a;
  // Total 200 with 50 done gives 25. The product is taken in 64 bits because b * 100 leaves the
  // 32-bit range once b passes 21,474,836.
  return a == 0 ? 0 : static_cast<int>(static_cast<int64_t>(b) * 100 / a);
}

// Open is set last, so no block enters the port before its stream is open and playing. Call it
// only once the play handle is valid.
void TPluginDPC::StartOwnPort() {
  own_->SetStreamOpenMode(1);
  own_->Window = Window;
  own_->AssignPort(Port);
  const uint8_t header = 0;
  own_->OpenStream(&header, 1);
  own_->Play();
  std::lock_guard g(feed_->Lock);
  feed_->Open = true;
}

bool TPluginDPC::OpenFile(const std::string& Name) {
  if (HasPlay()) CloseFile(true);
  State = RPC_STATE_OPENED;
  DoStateChange();
  Playing = false;
  std::string device_name;
  rpc::TDateTime start = 0;
  // Name is the one the file list shows; the plug-in must be given the device's own name, which
  // this lookup supplies along with the start time.
  GetFileInfo(Name, nullptr, &start, &device_name);
  StartTime = start;
  const TPluginEntries* api = Api();
  PlayHandle = api && api->FilePlay ? api->FilePlay(LoginHandle, device_name.c_str(), Window, FeedCallback(), FeedId())
                                    : Row.None;
  Opened = Valid(PlayHandle);
  if (Opened) {
    State = RPC_STATE_PLAYING;
    if (own_) {
      LONG total = 0;
      if (api->FilePlayControl && api->FilePlayControl(PlayHandle, 4103, &total, 4, 0, 0) != 0) {
        // An answer of 0 does not overwrite a length already known: with 600 from the file list
        // and 0 from the plug-in, the total stays 600.
        if (total > 0 || TotalSeconds == 0) TotalSeconds = total;
        FileName = Name;
      }
      StartOwnPort();
      Play();
    } else {
      // The TA plug-in's code 4103 answers the time of day of the picture, not a length: the
      // file's own length (GetFileInfo) stays the total.
      FileName = Name;
    }
  } else {
    PlayHandle = Row.None;
  }
  DoStateChange();
  return Opened;
}

// Clearing Opened first makes a repeated call a harmless true. The feed is shut before the plug-in
// and the port are stopped, and its lock is released before FilePlayStop, so a callback running
// during the stop can still take the lock and leave.
bool TPluginDPC::CloseFile(bool Repaint) {
  if (!Opened) return true;
  Opened = false;
  if (feed_) {
    std::lock_guard g(feed_->Lock);
    feed_->Open = false;
  }
  if (HasPlay()) {
    if (auto* api = Api(); api && api->FilePlayStop) api->FilePlayStop(PlayHandle);
    if (own_) {
      own_->Stop();
      own_->CloseStream();
    }
  }
  PlayHandle = Row.None;
  Playing = false;
  State = RPC_STATE_STOPPED;
  if (Repaint) ClearWindow();
  DoStateChange();
  return true;
}

bool TPluginDPC::Play() {
  if (!HasPlay()) return false;
  const bool r = Control(4096);
  if (own_) own_->Play();
  Playing = r;
  State = RPC_STATE_PLAYING;
  DoStateChange();
  return r;
}

// The state changes only when the plug-in accepts, whereas the own port is paused or resumed
// either way.
bool TPluginDPC::Pause(bool On) {
  if (!HasPlay()) return false;
  LONG v = On ? 1 : 0;
  const bool r = Control(4097, &v, 1);
  if (own_) own_->Pause(On);
  if (r) {
    State = On ? RPC_STATE_PAUSED : RPC_STATE_PLAYING;
    DoStateChange();
  }
  return r;
}

bool TPluginDPC::Stop() {
  if (!HasPlay()) return false;
  // Sent before CloseFile, which resets PlayHandle; after that Control would refuse.
  const bool r = Control(4102);
  // The own port's playback ends with the plug-in's; a plug-in that draws itself keeps its file open.
  if (own_) CloseFile(true);
  if (r) {
    State = RPC_STATE_STOPPED;
    DoStateChange();
  }
  return r;
}

bool TPluginDPC::SetSound(bool On) {
  if (!own_) return Control(On ? 4113 : 4114);
  return HasPlay() ? own_->SetSound(On) : false;
}

bool TPluginDPC::Fast() {
  if (!HasPlay()) return false;
  State = RPC_STATE_FAST;
  const bool r = Control(4098);
  if (own_) own_->Fast();
  DoStateChange();
  return r;
}

bool TPluginDPC::Slow() {
  if (!HasPlay()) return false;
  State = RPC_STATE_SLOW;
  if (own_) own_->Slow();
  const bool r = Control(4099);
  DoStateChange();
  return r;
}

bool TPluginDPC::CapturePicture(const std::string& Path) {
  if (!HasPlay()) return false;
  if (own_) return own_->CapturePicture(Path);
  const TPluginEntries* api = Api();
  if (!api || !api->FilePlayCapturePicture) return false;
  return api->FilePlayCapturePicture(PlayHandle, reinterpret_cast<intptr_t>(Path.c_str()), 0) != 0;
}

void TPluginDPC::SetNotifyWindow(HWND Wnd, uint32_t Message) {
  // A plug-in that draws itself posts nothing to a window.
  if (!own_) return;
  NotifyWindow = Wnd;
  NotifyMessage = Message;
}

bool TPluginDPC::SetDisplayRegion(RECT* Rect, bool On) {
  return own_ ? own_->SetDisplayRegion(Rect, On) : false;
}

// A login still standing is ended first. A refused login is stored as the row's None, whatever
// number the plug-in gave, so later comparisons with None hold.
bool TPluginDPC::Login(const std::string& Host, const std::string& User, const std::string& Password, int HostPort) {
  if (Valid(LoginHandle)) Logout();
  const TPluginEntries* api = Api();
  if (!api || !api->Login) return false;
  TPluginDeviceInfo info{};
  LoginHandle = api->Login(Host.c_str(), User.c_str(), Password.c_str(), HostPort, &info);
  LoggedIn = Valid(LoginHandle);
  if (!LoggedIn) {
    LoginHandle = Row.None;
    return false;
  }
  if (!own_) return true;
  ChannelNames.clear();
  for (int ch = 0; ch < info.ChannelCount && api->GetChannelName; ++ch) {
    char name[256] = {};
    LONG length = sizeof name;
    // A channel whose name cannot be read is left out of the list, not entered as a blank.
    if (api->GetChannelName(LoginHandle, ch, name, &length) != 0) ChannelNames.emplace_back(name);
  }
  return true;
}

bool TPluginDPC::Logout() {
  if (!Valid(LoginHandle)) {
    LoginHandle = Row.None;
    return false;
  }
  // The own port's playback must end while its login is still valid.
  if (own_) CloseFile(true);
  const TPluginEntries* api = Api();
  const LONG r = api && api->Logout ? api->Logout(LoginHandle) : 0;
  LoginHandle = Row.None;
  LoggedIn = false;
  return r != 0;
}

bool TPluginDPC::PlayByTime(int Channel, int RecType, rpc::TDateTime Day, rpc::TDateTime End, int, int) {
  if (!LoggedIn) return false;
  if (!own_) CloseFile(true);
  const TPluginEntries* api = Api();
  // Zero tells PictureSeconds to take the start from the first picture it sees.
  if (!own_) StartTime = 0;
  if (!api || !api->FilePlayByTime) return false;
  const LONG code = pluginmakes::RecordCode(Row.PlayCodes, RecType);
  const SYSTEMTIME from = remotefiles::SystemTimeOf(Day);
  if (!own_) {
    // The TA plug-in takes no end: it plays on from the start.
    PlayHandle = api->FilePlayByTime(LoginHandle, Channel, code, &from, nullptr, Window, nullptr, 0);
    if (!Valid(PlayHandle)) {
      PlayHandle = Row.None;
      return false;
    }
    Opened = true;
    // The start time comes with the first picture's time of day.
    GetPlayedTime();
    const uint32_t t0 = compat::GetTickCount();
    // Blocks the caller, asking every 20 ms for at most kOsdWaitMs. Running out of time is not a
    // failure: the playback goes on with StartTime still 0. The unsigned subtraction stays right
    // when the tick counter wraps.
    while (StartTime == 0 && compat::GetTickCount() - t0 < kOsdWaitMs) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      GetPlayedTime();
    }
    State = RPC_STATE_PLAYING;
    Playing = true;
    return true;
  }
  SYSTEMTIME to = from;
  if (End != 0) {
    to = remotefiles::SystemTimeOf(End);
  } else {
    // No end given means the end of the starting day: a start at 08:00:00 runs to 23:59:59, a
    // total of 57599 seconds.
    to.wHour = 23;
    to.wMinute = 59;
    to.wSecond = 59;
  }
  StartTime = 0;
  PlayHandle = api->FilePlayByTime(LoginHandle, Channel, code, &from, &to, Window, FeedCallback(), FeedId());
  Opened = Valid(PlayHandle);
  if (!Opened) return false;
  StartOwnPort();
  Play();
  GetPlayedTime();
  StartTime = Day;
  TotalSeconds = remotefiles::SecondsBetween(Day, remotefiles::TimeOfSystem(to));
  return true;
}

bool TPluginDPC::DownloadByName(const std::string& Name, const std::string& Path) {
  const TPluginEntries* api = Api();
  if (!LoggedIn || !api || !api->GetFileByName) return false;
  std::string device_name;
  GetFileInfo(Name, nullptr, nullptr, &device_name);
  DownloadHandle = api->GetFileByName(LoginHandle, 0, device_name.c_str(), Path.c_str(), 0);
  return Valid(DownloadHandle);
}
