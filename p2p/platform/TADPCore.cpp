/*
 * Plays, searches and downloads a device's recordings through the TA plug-in. Login comes first,
 * then either OpenFile with a name found by FindFiles or PlayByTime with a start; both set
 * PlayHandle and Opened, on which the control calls depend. StartTime links the plug-in's time of
 * day to seconds played: OpenFile takes it from the file record, whereas PlayByTime learns it from
 * the first picture through GetPlayedTime. Handles of 0 and above are valid here, and -1 means
 * none.
 */
#include "TADPCore.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "MakeCode.h"
#include "RemoteFiles.h"
#include "TADVRsdk.h"
#include "compat/datetime.h"

namespace {

// The TA plug-in's record-type codes, for the search and play by time alike.
LONG TaCode(int RecType) {
  // Types 1 to 4 become 2 to 5; everything else, such as 0 or 7, becomes 1.
  return RecType >= 1 && RecType <= 4 ? RecType + 1 : 1;
}

}  // namespace

TTADPC::TTADPC() {
  Vendor = makecode::kTan;
  IsRemote = true;
  State = RPC_STATE_STOPPED;
  Port = 0;
  // The handles start at -1 because 0 would pass the >= 0 tests of this class as a real handle.
  LoginHandle = -1;
  PlayHandle = -1;
  DownloadHandle = -1;
  SourceBufferSize = 1000000;
  FrameBufferSize = 100000;
  BindTALibrary();
}

TTADPC::~TTADPC() {
  // Playback and download end before Logout, since their handles were obtained under that login.
  Stop();
  CloseFile(true);
  if (DownloadHandle >= 0) StopDownload();
  Logout();
}

bool TTADPC::LoadLibrary() {
  BindTALibrary();
  return IsTALoaded();
}
bool TTADPC::LoadPlayerLibrary() {
  return LoadLibrary();
}

const TPluginEntries* TTADPC::Api() const {
  return IsTALoaded() ? &TAApi() : nullptr;
}

LONG TTADPC::FindCode(int RecType) const {
  return TaCode(RecType);
}

int TTADPC::GetLastError() {
  const TPluginEntries* api = Api();
  return api && api->GetLastError ? api->GetLastError() : 0;
}

int TTADPC::GetPlayedTime() {
  if (PlayHandle < 0 || !Opened) return 0;
  // The two values come back as the picture's second of the day and its date as one decimal
  // number; date goes in as 4.
  LONG seconds = 0, date = 4;
  if (!Control(4103, nullptr, 0, reinterpret_cast<intptr_t>(&seconds), reinterpret_cast<intptr_t>(&date))) return 0;
  // A zero second of the day is answered with 1 and leaves StartTime alone, so the wait in
  // PlayByTime goes on.
  if (seconds == 0) return 1;
  if (StartTime == 0) {
    // The first picture fixes the start. The date is split by its digits: 20240315 gives 2024, 3
    // and 15.
    const rpc::TDateTime day = remotefiles::TimeOfParts(date / 10000, date / 100 % 100, date % 100, 0, 0, 0);
    StartTime = compat::DateOf(day) + seconds / 86400.0;
  }
  const auto t = compat::DecodeDateTime(StartTime);
  // Both sides are seconds of the day: with a start at 10:00:00 (36000) and a picture at 36090,
  // the answer is 90.
  return seconds - (t.hour * 3600 + t.minute * 60 + t.second);
}

int TTADPC::GetTotalTime() {
  return PlayHandle >= 0 ? TotalSeconds : 1;
}

int TTADPC::GetVolume() {
  uint16_t v = 0;
  return Control(4112, &v, 2) ? v : 1;
}

bool TTADPC::SetVolume(uint16_t Volume) {
  if (PlayHandle < 0) return Volume != 0;
  uint16_t v = Volume;
  return Control(4105, &v, 2);
}

bool TTADPC::SeekSeconds(int Seconds) {
  // The plug-in wants an absolute time, so the offset is added to StartTime as a fraction of a
  // day: a start at 10:00:00 and 90 seconds give 10:01:30.
  SYSTEMTIME at = remotefiles::SystemTimeOf(StartTime + Seconds / 86400.0);
  return Control(4104, &at, sizeof at);
}

int TTADPC::GetDownloadPos() {
  const TPluginEntries* api = Api();
  if (DownloadHandle < 0 || !api || !api->GetFileDownloadPos) return 0;
  LONG a = 0, b = 0;
  if (api->GetFileDownloadPos(DownloadHandle, &a, &b) == 0) return 0;
  // Here a is the whole and b the part done: 200 and 50 give 25 percent. The product is taken in
  // 64 bits because b * 100 passes the 32-bit range from about 21.5 million on, and a whole of 0
  // answers 0.
  return a == 0 ? 0 : static_cast<int>(static_cast<int64_t>(b) * 100 / a);
}

bool TTADPC::OpenFile(const std::string& Name) {
  if (PlayHandle >= 0) CloseFile(true);
  State = RPC_STATE_OPENED;
  DoStateChange();
  Playing = false;
  std::string device_name;
  rpc::TDateTime start = 0;
  // Has to run before FilePlay: it turns the listed name into the device's own file name and sets
  // TotalSeconds. An unknown name leaves device_name empty and start at 0.
  GetFileInfo(Name, nullptr, &start, &device_name);
  StartTime = start;
  const TPluginEntries* api = Api();
  PlayHandle = api && api->FilePlay ? api->FilePlay(LoginHandle, device_name.c_str(), Window, nullptr, 0) : -1;
  Opened = PlayHandle >= 0;
  if (Opened) {
    // The plug-in's code 4103 answers the time of day of the picture, not a length: the file's
    // own length (GetFileInfo) stays the total.
    State = RPC_STATE_PLAYING;
    FileName = Name;
  } else {
    PlayHandle = -1;
  }
  DoStateChange();
  return Opened;
}

bool TTADPC::CloseFile(bool Repaint) {
  // Closing twice is harmless: the second call answers true and announces no state change.
  if (!Opened) return true;
  Opened = false;
  const TPluginEntries* api = Api();
  if (PlayHandle >= 0 && api && api->FilePlayStop) api->FilePlayStop(PlayHandle);
  PlayHandle = -1;
  Playing = false;
  State = RPC_STATE_STOPPED;
  if (Repaint) ClearWindow();
  DoStateChange();
  return true;
}

bool TTADPC::Play() {
  if (PlayHandle < 0) return false;
  const bool r = Control(4096);
  Playing = r;
  State = RPC_STATE_PLAYING;
  DoStateChange();
  return r;
}

bool TTADPC::Pause(bool On) {
  uint8_t v = On ? 1 : 0;
  const bool r = Control(4097, &v, 1);
  // The state follows only when the plug-in accepted the command, so a refused pause leaves it as
  // it was.
  if (r) {
    State = On ? RPC_STATE_PAUSED : RPC_STATE_PLAYING;
    DoStateChange();
  }
  return r;
}

bool TTADPC::Stop() {
  const bool r = Control(4102);
  if (r) {
    State = RPC_STATE_STOPPED;
    DoStateChange();
  }
  return r;
}

bool TTADPC::SetSound(bool On) {
  return Control(On ? 4113 : 4114);
}

bool TTADPC::Fast() {
  if (PlayHandle < 0) return false;
  State = RPC_STATE_FAST;
  const bool r = Control(4098);
  DoStateChange();
  return r;
}

bool TTADPC::Slow() {
  if (PlayHandle < 0) return false;
  State = RPC_STATE_SLOW;
  const bool r = Control(4099);
  DoStateChange();
  return r;
}

bool TTADPC::CapturePicture(const std::string& Path) {
  const TPluginEntries* api = Api();
  if (PlayHandle < 0 || !api || !api->FilePlayCapturePicture) return false;
  return api->FilePlayCapturePicture(PlayHandle, reinterpret_cast<intptr_t>(Path.c_str()), 0) != 0;
}

void TTADPC::SetNotifyWindow(HWND, uint32_t) {}

bool TTADPC::SetDisplayRegion(RECT*, bool) {
  return false;
}

bool TTADPC::Login(const std::string& Host, const std::string& User, const std::string& Password, int HostPort) {
  if (LoginHandle != -1) Logout();
  const TPluginEntries* api = Api();
  if (!api || !api->Login) return false;
  TPluginDeviceInfo info{};
  LoginHandle = api->Login(Host.c_str(), User.c_str(), Password.c_str(), HostPort, &info);
  LoggedIn = LoginHandle >= 0;
  // Any negative answer is stored as -1, because Logout and the next Login compare with exactly
  // that value.
  if (!LoggedIn) LoginHandle = -1;
  return LoggedIn;
}

bool TTADPC::Logout() {
  if (LoginHandle == -1) return false;
  const TPluginEntries* api = Api();
  const LONG r = api && api->Logout ? api->Logout(LoginHandle) : 0;
  // The login is dropped whatever the plug-in answered; the result only tells the caller how it
  // went.
  LoginHandle = -1;
  LoggedIn = false;
  return r != 0;
}

bool TTADPC::PlayByTime(int Channel, int RecType, rpc::TDateTime Day, rpc::TDateTime, int, int) {
  if (!LoggedIn) return false;
  CloseFile(true);
  // The old start must go, or GetPlayedTime would measure the new playback from it instead of
  // taking the first picture's time.
  StartTime = 0;
  const TPluginEntries* api = Api();
  if (!api || !api->FilePlayByTime) return false;
  const SYSTEMTIME from = remotefiles::SystemTimeOf(Day);
  PlayHandle = api->FilePlayByTime(LoginHandle, Channel, TaCode(RecType), &from, nullptr, Window, nullptr, 0);
  const bool ok = PlayHandle >= 0;
  if (!ok) {
    PlayHandle = -1;
    return false;
  }
  // Set before the first GetPlayedTime, which returns 0 without asking the plug-in while Opened is
  // false.
  Opened = true;
  GetPlayedTime();
  const uint32_t t0 = compat::GetTickCount();
  // Blocks the calling thread in steps of 20 ms until a picture has given StartTime, or until
  // kOsdWaitMs has passed. The unsigned difference stays right when the tick counter wraps.
  // Running out of time is no failure: a later GetPlayedTime can still set the start.
  while (StartTime == 0 && compat::GetTickCount() - t0 < kOsdWaitMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    GetPlayedTime();
  }
  State = RPC_STATE_PLAYING;
  Playing = true;
  return true;
}
