/*
 * Plays recordings that lie on a device, through the NET_DVR calls. Login comes first, since
 * searches and playback both run on LoginHandle. FindFiles has a worker thread fill RecFiles.
 * OpenFile or PlayByTime then obtains PlayHandle, and Control passes most later operations to it,
 * refusing them while the handle is -1. StartTime is the shared base of the clock: GetPlayedTime
 * counts from it and SeekSeconds adds to it.
 */
#include "client/sessions/hikDPCore.h"

#include <chrono>
#include <cstring>

#include "client/sessions/RemoteFiles.h"
#include "compat/datetime.h"
#include "plugins/common/MakeCode.h"
#include "sdk/HCNetSDK/HCNetSDK.h"

using remotefiles::SecondsBetween;
using remotefiles::TimeOfParts;

namespace {

NET_DVR_TIME SdkTime(rpc::TDateTime Value) {
  const auto p = compat::DecodeDateTime(Value);
  return NET_DVR_TIME{DWORD(p.year), DWORD(p.month), DWORD(p.day), DWORD(p.hour), DWORD(p.minute), DWORD(p.second)};
}

rpc::TDateTime TimeOf(const NET_DVR_TIME& t) {
  return TimeOfParts(int(t.dwYear), int(t.dwMonth), int(t.dwDay), int(t.dwHour), int(t.dwMinute), int(t.dwSecond));
}

// The record type of the client from the SDK's file type, and back.
uint8_t RecTypeOfSdk(uint32_t t) {
  // The mapping loses detail: every unlisted SDK type becomes 4, and 4 goes back as 2. So 6
  // survives as 6, 2, 6, while 5 turns into 4 and then 2.
  switch (t) {
    case 0:
      return 1;
    case 1:
      return 3;
    case 6:
      return 2;
    default:
      return 4;
  }
}
uint32_t SdkTypeOfRec(int t) {
  switch (t) {
    case 1:
      return 0;
    case 2:
      return 6;
    case 3:
      return 1;
    case 4:
      return 2;
    default:
      return 255;
  }
}

}  // namespace

THikFindFilesThread::THikFindFilesThread(LONG Login, std::vector<TRecFileInfo>* Files, rpc::TDateTime Start,
                                         rpc::TDateTime End, uint32_t FileType, LONG Channel)
    : login_(Login), files_(Files), start_(Start), end_(End), file_type_(FileType), channel_(Channel) {
  // Started in the body, once the fields that Run reads have been initialised.
  thread_ = std::thread([this] { Run(); });
}

THikFindFilesThread::~THikFindFilesThread() {
  // The flag must be raised before the join, as Run looks at it between two records. The join then
  // waits for the SDK call in progress; destroying a std::thread that is still joinable would end
  // the program.
  terminated_ = true;
  if (thread_.joinable()) thread_.join();
}

void THikFindFilesThread::Run() {
  // Emptied before the search begins, so a search that fails leaves no results of the one before.
  files_->clear();
  NET_DVR_FILECOND cond{};
  cond.lChannel = channel_;
  cond.dwFileType = file_type_;
  cond.struStartTime = SdkTime(start_);
  cond.struStopTime = SdkTime(end_);
  const LONG find = NET_DVR_FindFile_V30(login_, &cond);
  if (find == -1) {
    NET_DVR_FindClose_V30(-1);
    // This path must raise done_ as well, or FindFiles would wait for ever on a search that never
    // began.
    done_.store(true, std::memory_order_release);
    return;
  }
  bool more = true;
  while (more && !terminated_) {
    NET_DVR_FINDDATA_V30 rec{};
    switch (NET_DVR_FindNextFile_V30(find, &rec)) {
      case NET_DVR_FILE_SUCCESS: {
        TRecFileInfo f;
        // The length is bounded by the field, so a name that fills it without a terminating zero
        // is not read past its end.
        f.FileName.assign(rec.sFileName, strnlen(rec.sFileName, sizeof rec.sFileName));
        f.StartTime = TimeOf(rec.struStartTime);
        f.EndTime = TimeOf(rec.struStopTime);
        f.FileSize = rec.dwFileSize;
        f.RecType = RecTypeOfSdk(rec.byFileType);
        // Built last, because it draws on the file name, record type and times set just above.
        f.Name =
            remotefiles::SynthesizedName(f.RecType, remotefiles::DigitsAt(f.FileName, 2, 2, 1), f.StartTime, f.EndTime);
        files_->push_back(std::move(f));
        break;
      }
      // No record is ready yet; the short sleep keeps the loop from spinning while the device
      // searches.
      case NET_DVR_ISFINDING:
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        break;
      // These answers all end the search alike, and records gathered before a failure stay in the
      // list.
      case NET_DVR_FILE_NOFIND:
      case NET_DVR_NOMOREFILE:
      case NET_DVR_FILE_EXCEPTION:
      case -1:
        more = false;
        break;
      default:
        break;
    }
  }
  NET_DVR_FindClose_V30(find);
  // The release store pairs with the acquire load in Done, so whoever sees true also sees the
  // finished list.
  done_.store(true, std::memory_order_release);
}

THikDPC::THikDPC() {
  Vendor = makecode::kHik;
  IsRemote = true;
  State = RPC_STATE_STOPPED;
  Port = -1;
  LoginHandle = -1;
  PlayHandle = -1;
  SourceBufferSize = 2000000;
  FrameBufferSize = 100000;
}

THikDPC::~THikDPC() {
  // Playback hangs on the login, so it is stopped and its handle closed before the logout.
  Stop();
  CloseFile(true);
  Logout();
}

bool THikDPC::Control(DWORD Code, const void* In, DWORD InLen, void* Out, DWORD OutLen) {
  // Operations sent through here need no check of their own: without a playback they simply answer
  // false.
  if (PlayHandle == -1) return false;
  DWORD written = 0;
  (void)OutLen;
  return NET_DVR_PlayBackControl_V40(PlayHandle, Code, In, InLen, Out, Out ? &written : nullptr) != FALSE;
}

int THikDPC::GetReservedValue() {
  return -1;
}

// Answers 0 without a playback and 1 when the picture time can't be read. If StartTime is still 0,
// the first picture time becomes the base, which PlayByTime relies on. With a base of 10:00:00 and
// a picture of 10:01:30 the result is 90.
int THikDPC::GetPlayedTime() {
  if (PlayHandle == -1) return 0;
  NET_DVR_TIME osd{};
  if (!NET_DVR_GetPlayBackOsdTime(PlayHandle, &osd)) return 1;
  const rpc::TDateTime at = TimeOf(osd);
  if (StartTime == 0) StartTime = at;
  return SecondsBetween(StartTime, at);
}

int THikDPC::GetTotalFrames() {
  DWORD n = 0;
  if (!Control(NET_DVR_PLAYGETTOTALFRAME, nullptr, 0, &n, sizeof n)) return 1;
  return static_cast<int>(n);
}

int THikDPC::GetTotalTime() {
  DWORD s = 0;
  if (!Control(NET_DVR_PLAYGETTOTALTIME, nullptr, 0, &s, sizeof s)) return 1;
  TotalSeconds = static_cast<int32_t>(s);
  return TotalSeconds;
}

void THikDPC::ReservedCall() {}

bool THikDPC::SeekSeconds(int Seconds) {
  // The SDK seeks to a clock time, not an offset. TDateTime counts in days, so 21600 seconds add
  // 0.25.
  const NET_DVR_TIME t = SdkTime(StartTime + Seconds / 86400.0);
  return Control(NET_DVR_PLAYSETTIME, &t, sizeof t);
}

bool THikDPC::SetVolume(uint16_t Volume) {
  // Scales 0 to 100 onto 0 to 65535: 50 gives 32767. Even the largest uint16_t keeps the product
  // within a DWORD.
  const DWORD v = static_cast<DWORD>(Volume) * 65535u / 100u;
  return Control(NET_DVR_PLAYAUDIOVOLUME, &v, sizeof v);
}

void THikDPC::AssignPort(int) {}

bool THikDPC::OpenFile(const std::string& Name) {
  if (PlayHandle != -1) CloseFile(true);
  std::string device_name;
  rpc::TDateTime start = 0;
  // The device knows the file by its own name, so Name is looked up first. If start remains 0,
  // GetPlayedTime later takes the first picture time instead.
  GetFileInfo(Name, nullptr, &start, &device_name);
  StartTime = start;
  State = RPC_STATE_OPENED;
  PlayHandle = NET_DVR_PlayBackByName(LoginHandle, device_name.c_str(), Window);
  Opened = PlayHandle != -1;
  if (Opened) {
    const DWORD zero = 0;
    NET_DVR_PlayBackControl_V40(PlayHandle, NET_DVR_PLAYSTART, &zero, sizeof zero, nullptr, nullptr);
    FileName = Name;
    State = RPC_STATE_PLAYING;
    Playing = true;
    DoStateChange();
  }
  return Opened;
}

bool THikDPC::CloseFile(bool) {
  if (PlayHandle == -1) return false;
  Opened = false;
  NET_DVR_StopPlayBack(PlayHandle);
  // Cleared before DoStateChange, so whatever reacts to the change already finds the playback
  // gone.
  PlayHandle = -1;
  Playing = false;
  State = RPC_STATE_STOPPED;
  DoStateChange();
  return true;
}

bool THikDPC::Play() {
  bool r = false;
  if (PlayHandle != -1 && !Playing) {
    const DWORD zero = 0;
    r = Control(NET_DVR_PLAYSTART, &zero, sizeof zero);
  }
  Playing = r;
  if (r) {
    State = RPC_STATE_PLAYING;
    DoStateChange();
  }
  return r;
}

bool THikDPC::Pause(bool On) {
  // Resuming uses PLAYRESTART rather than PLAYSTART, and Playing keeps its value through a pause.
  const bool r = Control(On ? NET_DVR_PLAYPAUSE : NET_DVR_PLAYRESTART);
  if (r) {
    State = On ? RPC_STATE_PAUSED : RPC_STATE_PLAYING;
    DoStateChange();
  }
  return r;
}

bool THikDPC::Stop() {
  const bool r = Control(NET_DVR_PLAYSTOP);
  if (r) {
    State = RPC_STATE_STOPPED;
    DoStateChange();
  }
  return r;
}

bool THikDPC::Fast() {
  if (PlayHandle == -1) return false;
  Control(NET_DVR_PLAYFAST);
  State = RPC_STATE_FAST;
  DoStateChange();
  return true;
}

bool THikDPC::Slow() {
  if (PlayHandle == -1) return false;
  Control(NET_DVR_PLAYSLOW);
  State = RPC_STATE_SLOW;
  DoStateChange();
  return true;
}

bool THikDPC::StepForward() {
  return Control(NET_DVR_PLAYFRAME);
}

bool THikDPC::SetSound(bool On) {
  return Control(On ? NET_DVR_PLAYSTARTAUDIO : NET_DVR_PLAYSTOPAUDIO);
}

bool THikDPC::CapturePicture(const std::string& Path) {
  if (PlayHandle == -1) return false;
  return NET_DVR_PlayBackCaptureFile(PlayHandle, Path.c_str()) != FALSE;
}

void THikDPC::SetNotifyWindow(HWND Wnd, uint32_t Message) {
  NotifyWindow = Wnd;
  NotifyMessage = Message;
}

bool THikDPC::Login(const std::string& Host, const std::string& User, const std::string& Password, int HostPort) {
  NET_DVR_DEVICEINFO_V30 info{};
  LoginHandle = NET_DVR_Login_V30(Host.c_str(), static_cast<WORD>(HostPort), User.c_str(), Password.c_str(), &info);
  LoggedIn = LoginHandle >= 0;
  // Every login says for itself whether its device has IP channels: one driver serves one
  // window across devices of one make.
  if (LoggedIn) ChannelOffset = info.byIPChanNum > 0 ? 32 : 0;
  return LoggedIn;
}

bool THikDPC::Logout() {
  bool r = false;
  if (LoggedIn) r = NET_DVR_Logout_V30(LoginHandle) != FALSE;
  // The handle is forgotten even when the SDK refuses the logout.
  LoginHandle = -1;
  LoggedIn = false;
  return r;
}

int THikDPC::FindFiles(int Channel, int RecType, rpc::TDateTime Start, rpc::TDateTime End) {
  {
    // Channel counts from 0 and the device from 1: channel 0 is asked for as 1, or as 33 with an
    // offset of 32.
    THikFindFilesThread search(LoginHandle, &RecFiles, Start, End, SdkTypeOfRec(RecType), Channel + ChannelOffset + 1);
    while (!search.Done()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Read after the block has joined the thread. A failed search and an empty one both give 0.
  return static_cast<int>(RecFiles.size());
}

void THikDPC::GetFileInfo(const std::string& Name, uint32_t* Size, rpc::TDateTime* Start, std::string* DeviceFileName) {
  LookUpFile(Name, false, Size, Start, DeviceFileName);
}

bool THikDPC::PlayByTime(int Channel, int, rpc::TDateTime Day, rpc::TDateTime, int, int) {
  if (!LoggedIn) return false;
  const NET_DVR_TIME from = SdkTime(Day);
  // Playback runs from the clock time in Day to the end of that same day: 14:30:00 plays until
  // 23:59:59.
  const NET_DVR_TIME to{from.dwYear, from.dwMonth, from.dwDay, 23, 59, 59};
  // Zero makes GetPlayedTime adopt the first picture time as the base.
  StartTime = 0;
  PlayHandle = NET_DVR_PlayBackByTime(LoginHandle, Channel + ChannelOffset + 1, &from, &to, Window);
  const bool ok = PlayHandle >= 0;
  if (ok) {
    Play();
    GetPlayedTime();
    const uint32_t t0 = compat::GetTickCount();
    // Pictures arrive some time after the start, so the time is polled until one sets the base or
    // kOsdWaitMs runs out. Running out does not fail the call.
    while (StartTime == 0 && compat::GetTickCount() - t0 < kOsdWaitMs) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      GetPlayedTime();
    }
  } else {
    PlayHandle = -1;
  }
  Opened = ok;
  return ok;
}
