/*
 * Runs a device playback through two engines kept in step: the plug-in, reached through Api() and
 * Control(), sends the stream, and the own port decodes and shows it. OpenFile or PlayByTime
 * obtains a PlayHandle on the current login, then StartOwnPort readies the own port and opens the
 * feed, and from then on callback blocks flow into it. Play, Pause, Fast and Slow give their
 * command to both engines. CloseFile shuts the feed first, then stops the plug-in's playback and
 * the own port.
 */
#include "XMDPCore.h"

#include <map>
#include <mutex>

#include "MakeCode.h"
#include "RemoteFiles.h"
#include "XMDVRsdk.h"
#include "compat/message.h"

// What a playback callback reaches: the own port while a playback is open.
struct TXMFeed {
  std::mutex Lock;
  bool Open = false;       // guarded by Lock
  TXMRPC* Port = nullptr;  // guarded by Lock; fed only while Open
  uint64_t Fed = 0;        // guarded by Lock: blocks handed to Port
};

namespace {

std::mutex g_feeds_lock;
std::map<intptr_t, std::shared_ptr<TXMFeed>> g_feeds;  // guarded by g_feeds_lock
// Ids only count up and are not reused, so a late callback carrying the id of a destroyed driver
// finds no entry instead of another driver's feed.
intptr_t g_next_feed = 1;                              // guarded by g_feeds_lock

// Returns a shared pointer so that the feed outlives the table lock: a driver may erase its entry
// while a callback still holds the feed. An unknown id gives null.
std::shared_ptr<TXMFeed> FeedOf(intptr_t id) {
  std::lock_guard g(g_feeds_lock);
  auto it = g_feeds.find(id);
  return it == g_feeds.end() ? nullptr : it->second;
}

LONG XmFindCode(int RecType) {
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

// Playback by time numbers the record types differently from the file search, so the two tables
// can't be swapped: RecType 3 is 5 here but 2 in XmFindCode. Other values than 1 to 4 give 0.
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

}  // namespace

TXMDPC::TXMDPC() : own_(std::make_unique<TXMRPC>()), feed_(std::make_shared<TXMFeed>()) {
  Vendor = makecode::kXmv;
  IsRemote = true;
  State = RPC_STATE_STOPPED;
  Port = 0;
  LoginHandle = 0;
  PlayHandle = 0;
  SourceBufferSize = 500000;
  FrameBufferSize = 100000;
  // Needs no lock, because the feed enters the table only below and no callback can find it before
  // that.
  feed_->Port = own_.get();
  {
    std::lock_guard g(g_feeds_lock);
    feed_id_ = g_next_feed++;
    g_feeds[feed_id_] = feed_;
  }
  BindMarlinLibrary();
}

// The playback has to end before the members go, since the feed holds a bare pointer to the own
// port. A callback that already fetched the feed keeps it alive, but finds it closed and leaves
// the port alone.
TXMDPC::~TXMDPC() {
  Stop();
  CloseFile(true);
  Logout();
  std::lock_guard g(g_feeds_lock);
  g_feeds.erase(feed_id_);
}

const TPluginEntries* TXMDPC::Api() const {
  return IsMarlinLoaded() ? &MarlinApi() : nullptr;
}

LONG TXMDPC::FindCode(int RecType) const {
  return XmFindCode(RecType);
}

bool TXMDPC::LoadLibrary() {
  BindMarlinLibrary();
  return IsMarlinLoaded();
}

uint64_t TXMDPC::BlocksFed() const {
  std::lock_guard g(feed_->Lock);
  return feed_->Fed;
}

// Exceptions end here so that none unwinds into the plug-in's thread. The answer is 1 even when
// the block is dropped because the feed is gone or closed.
LONG COMPAT_STDCALL TXMDPC::PlaybackDataToPlayer(LONG, LONG, const BYTE* Data, LONG Length, intptr_t User) {
  try {
    auto feed = FeedOf(User);
    if (!feed) return 1;
    std::lock_guard g(feed->Lock);
    if (feed->Open && feed->Port) {
      feed->Port->InputData(Data, Length);
      ++feed->Fed;
    }
  } catch (...) {
  }
  return 1;
}

int TXMDPC::GetLastError() {
  return own_->GetLastError();
}
int TXMDPC::GetPlayedTime() {
  return Opened ? own_->GetPlayedTime() : 0;
}
int TXMDPC::GetTotalTime() {
  return PlayHandle != 0 ? TotalSeconds : 1;
}
int TXMDPC::GetVolume() {
  if (PlayHandle == 0) return 1;
  LONG v = 0;
  Control(4112, &v, 2);
  return own_->GetVolume();
}
bool TXMDPC::SeekSeconds(int Seconds) {
  if (PlayHandle == 0 || TotalSeconds == 0) return false;
  // Integer division makes seeking coarse: in a 3600 second playback, second 90 gives 2 percent,
  // while second 30 gives 0 and is raised to 1 below.
  LONG percent = Seconds * 100 / TotalSeconds;
  if (percent > 100) percent = 100;
  if (percent <= 0) percent = 1;  // the plug-in takes 1..100
  const bool r = Control(4104, &percent, 4);
  if (r) own_->SeekSeconds(Seconds);
  return r;
}

bool TXMDPC::SetVolume(uint16_t Volume) {
  if (PlayHandle == 0) return false;
  LONG v = Volume;
  const bool r = Control(4105, &v, 2);
  own_->SetVolume(Volume);
  return r;
}

int TXMDPC::GetDownloadPos() {
  const TPluginEntries* api = Api();
  if (DownloadHandle <= 0 || !api || !api->GetFileDownloadPos) return 0;
  LONG pos = 0, done = 0;
  return api->GetFileDownloadPos(DownloadHandle, &pos, &done) != 0 ? pos : 0;
}

bool TXMDPC::LoadPlayerLibrary() {
  return LoadLibrary();
}
// Opens the feed as its last step, so a callback can't push data into a port that is still being
// set up; blocks that arrive earlier are dropped.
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
  const TPluginEntries* api = Api();
  PlayHandle = api && api->FilePlay
                   ? api->FilePlay(LoginHandle, device_name.c_str(), Window, &TXMDPC::PlaybackDataToPlayer, feed_id_)
                   : 0;
  Opened = PlayHandle != 0;
  if (Opened) {
    State = RPC_STATE_PLAYING;
    LONG total = 0;
    if (api->FilePlayControl && api->FilePlayControl(PlayHandle, 4103, &total, 4, 0, 0) != 0) {
      // A length of 0 from the plug-in does not overwrite one that is already known.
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

// Without an open playback this does nothing and returns true, so Stop, Logout and the destructor
// can all call it.
bool TXMDPC::CloseFile(bool Repaint) {
  if (!Opened) return true;
  Opened = false;
  {
    // The lock waits for a block being fed right now, and is left before FilePlayStop: were it
    // still held, a plug-in that waits there for its callback to return would deadlock.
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
  const bool r = Control(4097, &v, 1);
  own_->Pause(On);
  // The state follows the plug-in's answer alone; the own port gets the command either way.
  if (r) {
    State = On ? RPC_STATE_PAUSED : RPC_STATE_PLAYING;
    DoStateChange();
  }
  return r;
}

bool TXMDPC::Stop() {
  if (PlayHandle == 0) return false;
  // Must come before CloseFile, which clears the PlayHandle that the command needs.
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

bool TXMDPC::CapturePicture(const std::string& Path) {
  return PlayHandle != 0 ? own_->CapturePicture(Path) : false;
}
void TXMDPC::SetNotifyWindow(HWND Wnd, uint32_t Message) {
  NotifyWindow = Wnd;
  NotifyMessage = Message;
}
bool TXMDPC::SetDisplayRegion(RECT* Rect, bool On) {
  return own_->SetDisplayRegion(Rect, On);
}

bool TXMDPC::Login(const std::string& Host, const std::string& User, const std::string& Password, int HostPort) {
  if (LoginHandle > 0) Logout();
  const TPluginEntries* api = Api();
  if (!api || !api->Login) return false;
  TPluginDeviceInfo info{};
  LoginHandle = api->Login(Host.c_str(), User.c_str(), Password.c_str(), HostPort, &info);
  // Only handles above 0 count as a login; a negative result is stored as 0, the value for none.
  LoggedIn = LoginHandle > 0;
  if (!LoggedIn) {
    LoginHandle = 0;
    return false;
  }
  ChannelNames.clear();
  for (int ch = 0; ch < info.ChannelCount && api->GetChannelName; ++ch) {
    char name[256] = {};
    // Set anew for each channel, because the call gets its address and may change it.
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
  // The playback was opened on this login, so it is closed while the login still exists.
  CloseFile(true);
  const TPluginEntries* api = Api();
  const LONG r = api && api->Logout ? api->Logout(LoginHandle) : 0;
  LoginHandle = 0;
  LoggedIn = false;
  return r != 0;
}

bool TXMDPC::PlayByTime(int Channel, int RecType, rpc::TDateTime Day, rpc::TDateTime End, int, int) {
  if (!LoggedIn) return false;
  const TPluginEntries* api = Api();
  if (!api || !api->FilePlayByTime) return false;
  const SYSTEMTIME from = remotefiles::SystemTimeOf(Day);
  SYSTEMTIME to = from;
  // An End of 0 means the last second of Day's date: a Day at 14:30:00 plays to 23:59:59, which is
  // 34199 seconds.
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

bool TXMDPC::DownloadByName(const std::string& Name, const std::string& Path) {
  if (!LoggedIn) return false;
  const TPluginEntries* api = Api();
  if (!api || !api->GetFileByName) return false;
  std::string device_name;
  GetFileInfo(Name, nullptr, nullptr, &device_name);
  // The handle is kept because GetDownloadPos asks for the progress with it.
  DownloadHandle = api->GetFileByName(LoginHandle, 0, device_name.c_str(), Path.c_str(), 0);
  return DownloadHandle != 0;
}
