/*
 * Runs a Hik device session over HCNetSDK: login, live streams, PTZ, talk, alarm and device
 * settings. Login fills ChannelMap, and SdkChannel uses it to turn the client's indices, counted
 * from 0, into the device's channel numbers. Stream and talk data come back through two static
 * callbacks that pass them to the session's and channel's handlers. The OSD, network, colour and
 * compression settings go through ReadRecord and WriteRecord to GetDVRConfig and SetDVRConfig,
 * which take device channel numbers. Startup comes before the first login, Cleanup after the last
 * session.
 */
#include "client/sessions/HikNetDVRCore.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "client/base/PureAPI.h"
#include "client/sessions/DEVConst.h"
#include "client/sessions/DVRNofityWnd.h"
#include "client/sessions/PluginBinding.h"
#include "compat/bytes.h"
#include "compat/codepage.h"
#include "compat/export_guard.h"
#include "plugins/common/PtzCodes.h"
#include "plugins/session/HikRecords.h"
#include "sdk/HCNetSDK/HCNetSDK.h"
#include "support/common/ComObjectAPI.h"

using corvel::IPToInt;
using corvel::ResolveHostIP;

namespace {

using namespace corvel::session::hik;
namespace hik = corvel::session::hik;

// Login caps ChannelCount here: 40 analog and 32 IP channels give 64, not 72.
constexpr int kMaxChannels = 64;

int PtzCommand(uint16_t code) {
  return ptzcodes::MapCommand(ptzcodes::kHikCommands, code, 0);
}

// Speed 0..100 to the SDK's 1..7.
DWORD PtzSpeed(uint16_t speed) {
  // The outer min keeps the SDK's upper limit of 7 even if the scaling returns more.
  return static_cast<DWORD>(std::min(ptzcodes::ScaledSpeed(speed, 7), 7));
}

// offset + size must lie within rec: the reader gets a pointer and the field size, not the
// record's length.
std::string RecordText(const std::vector<uint8_t>& rec, size_t offset, size_t size) {
  return corvel::session::hik::RecordText(rec.data() + offset, size);
}

// The client's records may fill a text field to its last byte.
size_t PutRecordText(std::vector<uint8_t>& rec, size_t offset, size_t size, const std::string& utf8) {
  return corvel::session::hik::PutRecordText(rec.data() + offset, size, utf8, TTextCut::WholeField);
}

// The user pointer is the TSubChannel that OpenChannel gave with the open, so the sub channel, its
// owner and the session must outlive the stream. Data for a null pointer or a session not logged
// in is dropped.
void COMPAT_STDCALL DataCallback(LONG, DWORD type, BYTE* buffer, DWORD size, void* user) {
  auto* sub = static_cast<TSubChannel*>(user);
  if (!sub) return;
  TDVRChannel* channel = sub->Owner;
  TNetDVRBase* session = channel->Session;
  if (!session->LoggedIn) return;
  compat::GuardBoundary("platform: a Hik stream callback", [&] {
    if (type == NET_DVR_SYSHEAD) {
      // Stored before OnStreamHeader fires, so the handler already finds the header on the
      // channel.
      channel->SetStreamHeader(buffer, static_cast<int>(size), sub->Index);
      if (session->OnStreamHeader) session->OnStreamHeader(session);
    } else if (type == NET_DVR_STREAMDATA) {
      // The session's handler gets the block before the channel's; LastData is stamped between the
      // two, so the channel's handler already sees the new time.
      if (session->OnData) session->OnData(session, channel, sub->Index, buffer, static_cast<int>(size));
      sub->LastData = Now();
      if (channel->OnData) channel->OnData(session, channel, sub->Index, buffer, static_cast<int>(size));
    }
  });
}

// Decodes the device's talk audio and hands it to OnVoiceData one block at a time. The user
// pointer is the session given by VoiceComStart; a flag other than 1, or no handler, drops the
// data.
void COMPAT_STDCALL TalkCallback(LONG, char* buffer, DWORD size, BYTE flag, void* user) {
  auto* self = static_cast<THikNetDVR*>(user);
  if (!self || flag != 1 || !self->OnVoiceData || !buffer) return;
  compat::GuardBoundary("platform: a Hik talk callback", [&] {
    self->LastVoiceReceived = Now();
    const auto* in = reinterpret_cast<const uint8_t*>(buffer);
    if (self->TalkCodec != 0) {
      DebugLog(std::to_string(size));
      // Whole 160-byte blocks only; a short tail is dropped rather than over-read.
      uint8_t pcm[TVoiceCore::kG711PcmBytes];
      // TalkCodec counts the G.711 laws from 1 and the decoder from 0: codec 1 is law 0, codec 2
      // is law 1.
      const int law = self->TalkCodec - 1;
      // A size of 400 decodes the blocks at 0 and 160 and leaves the last 80 bytes.
      for (DWORD off = 0; off + TVoiceCore::kG711CodedBytes <= size; off += TVoiceCore::kG711CodedBytes)
        if (self->VoiceCore->DecodeG711(law, in + off, pcm)) self->OnVoiceData(self, pcm, sizeof pcm);
    } else {
      uint8_t pcm[TVoiceCore::kG722PcmBytes];
      for (DWORD off = 0; off + TVoiceCore::kG722CodedBytes <= size; off += TVoiceCore::kG722CodedBytes) {
        // The decoder reports its output length in n, and that many bytes go on, not the size of
        // the buffer.
        int n = 0;
        if (self->VoiceCore->DecodeG722(in + off, pcm, n)) self->OnVoiceData(self, pcm, n);
      }
    }
  });
}

}  // namespace

// The handles start at -1, which means none; 0 is a valid handle.
THikNetDVR::THikNetDVR() {
  VoiceCore = std::make_unique<TVoiceCore>(TVoiceCore::TKind::Hik);
  CreateFlag = 1;
  Vendor = VENDOR_HIK;
  TalkHandle = -1;
  LoginHandle = -1;
  AlarmHandle = -1;
  for (auto& c : ChannelMap) c = 0;
}

// Cruises stop first, then streams and talk, then the login they depend on. The codecs go last
// because the talk callback decodes with them.
THikNetDVR::~THikNetDVR() {
  StopCruises();
  std::vector<int> handles;
  {
    // The handles are copied under the lock and closed after it: CloseChannel goes on to
    // RemoveStreamHandle, which would change the list during the walk.
    auto g = Streams.Lock();
    for (const auto& s : Streams.Items()) handles.push_back(s->Handle);
  }
  for (auto it = handles.rbegin(); it != handles.rend(); ++it) CloseChannel(*it);
  VoiceComStop();
  SetActive(false);
  VoiceCore.reset();
}

// Starts the SDK and points its messages at the notify window, made by the first call that finds a
// dispatcher. Without one the start still returns true, only with no window to receive the
// messages.
bool THikNetDVR::Startup() {
  NET_DVR_Init();
  BindProbelLibrary();
  if (!HikNotifyWnd) {
    if (compat::Dispatcher* d = NotifyDispatcher()) {
      HikNotifyWnd = new TfrmDVRNotifyWnd(*d);
    } else {
      DebugWarning("[QVT] Hik notify window not made: no user-interface dispatcher");
    }
  }
  if (HikNotifyWnd) NET_DVR_SetDVRMessage(WM_DVR_NOTIFY, HikNotifyWnd->Handle());
  return true;
}

// The SDK's message target is cleared before the window is deleted, so nothing is posted to a
// freed window. The null pointer lets a later Startup make a new one.
void THikNetDVR::Cleanup() {
  NET_DVR_SetDVRMessage(0, nullptr);
  NET_DVR_Cleanup();
  delete HikNotifyWnd;
  HikNotifyWnd = nullptr;
}

// Callback must have the MSGCallBack signature, since the cast hides a mismatch from the compiler.
// No login handle is passed, so the registration is not tied to one session.
void THikNetDVR::SetAlarmCallback(void* Callback, void* UserData) {
  NET_DVR_SetDVRMessageCallBack_V30(reinterpret_cast<MSGCallBack>(Callback), UserData);
}

// Ask right after the failed call: a later SDK call may replace the code.
int THikNetDVR::GetLastError() {
  return static_cast<int>(NET_DVR_GetLastError());
}
int THikNetDVR::GetSDKVersion() {
  return static_cast<int>(NET_DVR_GetSDKVersion());
}

// Logs in or out only on a change; a repeated value does nothing and fires no event. A failed
// login leaves Active false but still fires OnStateChange.
void THikNetDVR::SetActive(bool Value) {
  if (Value == Active) return;
  if (Value) {
    Active = Login(Host, UserName, static_cast<uint16_t>(Port), Password);
    if (Active) ConnectTime = Now();
  } else {
    // Cleared before the logout, so a MakeIFrame that comes meanwhile sends nothing.
    Active = false;
    Logout();
  }
  if (!Destroying && OnStateChange) OnStateChange(this);
}

// WaitTime is in milliseconds and the 1 is the number of tries; the SDK applies them to its logins
// in general, not to this session alone.
void THikNetDVR::SetConnectTime(int WaitTime) {
  NET_DVR_SetConnectTime(static_cast<DWORD>(WaitTime), 1);
}

// Gives the device's channel number for a client index, or -1 when there is none. If Login stored
// 33 in entry 4, index 4 gives 33. The range is tested before the map is read.
int THikNetDVR::SdkChannel(int Index) const {
  if (Index < 0 || Index >= ChannelCount || Index >= kMaxChannels) return -1;
  return ChannelMap[Index];
}

// Logs in, maps the device's channels and leaves the outcome in LoggedIn, Active and the return
// value. Channel objects from an earlier login stay, so pointers to them remain usable after a
// reconnect.
bool THikNetDVR::Login(const std::string& HostText, const std::string& User, uint16_t PortNumber,
                       const std::string& Pass) {
  std::string address = HostText;
  if (HostIsName) {
    // A name that does not resolve is a failed login: nothing is sent anywhere.
    const auto ip = ResolveHostIP(HostText);
    if (!ip) {
      DebugWarning("[QVT] " + HostText + " login failed: the host name does not resolve");
      LoggedIn = Active = false;
      return false;
    }
    address = *ip;
  }
  NET_DVR_DEVICEINFO_V30 rec{};
  // The SDK expects GB2312 while the client keeps UTF-8; the converted strings live until the call
  // returns.
  const LONG handle = NET_DVR_Login_V30(address.c_str(), PortNumber, compat::Utf8ToGb2312(User).c_str(),
                                        compat::Utf8ToGb2312(Pass).c_str(), &rec);
  LoginHandle = handle;
  const bool ok = handle >= 0;
  if (!ok) {
    // Read once, before GetSDKErrorText calls the SDK again.
    const int code = GetLastError();
    DebugError("[QVT] " + HostText + " login failed: " + std::to_string(code) + ", " + GetSDKErrorText(code));
    // Only a wrong password gives kind 3 and fires OnLoginError; any other SDK error, such as an
    // unreachable device, gives 0.
    LoginErrorKind = code == NET_DVR_PASSWORD_ERROR ? 3 : 0;
    if (LoginErrorKind == 3 && OnLoginError) OnLoginError(this);
  } else {
    LoginErrorKind = 0;
    const int previous = ChannelCount;
    const int analog = rec.byChanNum;
    const int ip_channels = rec.byIPChanNum;
    // The cap comes before the narrowing to a byte: 255 + 255 becomes 64, where a bare cast of 510
    // would give 254.
    ChannelCount = static_cast<uint8_t>(std::min(analog + ip_channels, kMaxChannels));
    AlarmOutCount = rec.byAlarmOutPortNum;
    AlarmInCount = rec.byAlarmInPortNum;
    DeviceType = rec.byDVRType;
    StartChannel = rec.byStartChan;
    IPStartChannel = rec.byStartDChan;
    IPChannelCount = rec.byIPChanNum;
    // The map follows what this login reports, so a device that gained channels since the
    // last login has its new cameras mapped (and an index past the map is refused). Channel
    // objects and their names are kept: only indices that have none yet get one.
    if (previous == 0) {
      // Held in a local and set again afterwards, so the new count stands whatever ClearChannels
      // does to it.
      const uint8_t count = ChannelCount;
      ClearChannels();
      ChannelCount = count;
    }
    std::vector<uint8_t> names(kChannelNameBuffer);
    const std::vector<int> numbers = ChannelNumbers(analog, StartChannel, ip_channels, IPStartChannel, kMaxChannels);
    int next = 0;
    for (const int sdk_channel : numbers) {
      // Written for kept channels too, since their device number may differ from the last login's.
      ChannelMap[next] = sdk_channel;
      if (GetChannel(static_cast<uint8_t>(next)) == nullptr) {
        auto ch = std::make_unique<TDVRChannel>(next, this);
        DWORD returned = 0;
        if (NET_DVR_GetDVRConfig(handle, kChannelNameCommand, sdk_channel, names.data(), kChannelNameBuffer,
                                 &returned)) {
          // The name is the 32 bytes from offset 4. A failed read still adds the channel, with an
          // empty name, so indices and map entries stay in step.
          ch->SetName(RecordText(names, 4, 32));
        } else {
          ch->SetName("");
        }
        // Each new channel holds the caller for 30 ms: 64 of them add 1.92 s to a first login.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        corvel::session::AppendChannel(Channels, std::move(ch));
      }
      ++next;
    }
    // Wipes the numbers an earlier login with more channels left behind.
    for (int i = next; i < static_cast<int>(ChannelMap.size()); ++i) ChannelMap[i] = -1;
    // Runs with the channels mapped but before LoggedIn is set, so calls that test LoggedIn still
    // go by its earlier value.
    if (OnLogin) OnLogin(this);
  }
  LoggedIn = ok;
  Active = ok;
  return ok;
}

// Alarm, talk and streams are closed while the login still holds: StopAlarm refuses once LoggedIn
// is false. Returns 0 without a login, else the SDK's result; the handle is dropped in either
// case.
int THikNetDVR::Logout() {
  if (LoginHandle == -1) return 0;
  StopAlarm();
  VoiceComStop();
  std::vector<int> handles;
  {
    auto g = Streams.Lock();
    for (const auto& s : Streams.Items()) handles.push_back(s->Handle);
  }
  for (auto it = handles.rbegin(); it != handles.rend(); ++it) CloseChannel(*it);
  // CloseChannel keeps an entry whose stop failed; those are dropped here, as their login ends.
  ClearStreams();
  LoggedIn = false;
  const BOOL result = NET_DVR_Logout_V30(LoginHandle);
  LoginHandle = -1;
  if (OnLogout) OnLogout(this);
  return result;
}

// Opens a live stream and returns its SDK handle, or a negative value when there is no login, no
// mapped channel or the SDK refuses. A Sub above 1 counts as 1.
int THikNetDVR::OpenChannel(uint8_t Channel, uint8_t LinkMode, uint8_t Sub, HWND PlayWindow) {
  if (!LoggedIn) return -1;
  if (Sub > 1) Sub = 1;
  const int sdk_channel = SdkChannel(Channel);
  if (sdk_channel < 0) return -1;
  TDVRChannel* channel = GetChannel(Channel);
  if (!channel) return -1;
  NET_DVR_CLIENTINFO client{};
  client.lChannel = sdk_channel;
  // The top bit selects the sub stream and the low bits carry the link mode: mode 0 with Sub 1
  // gives 0x80000000.
  client.lLinkMode = static_cast<LONG>(LinkMode | (Sub ? 0x80000000u : 0u));
  client.hPlayWnd = PlayWindow;
  client.sMultiCastIP = nullptr;
  // The data callback goes with the open: the header and the first frames, which the device
  // sends at once, would otherwise come before it is bound and be lost.
  TSubChannel* target = UseDataCallback ? channel->GetSubChannel(Sub) : nullptr;
  const LONG handle =
      NET_DVR_RealPlay_V30(LoginHandle, &client, target != nullptr ? &DataCallback : nullptr, target, TRUE);
  if (handle < 0) return handle;
  if (!UseDataCallback) NET_DVR_SetRealDataCallBack(handle, nullptr, this);
  if (DrawCallback) NET_DVR_RigisterDrawFun(handle, reinterpret_cast<DRAWFUN>(DrawCallback), DrawUserData);
  // Enters the handle in the list that Logout and the destructor close from.
  AddStreamHandle(Channel, Sub, handle);
  return handle;
}

// Only stores the hook: OpenChannel installs it per stream, so streams already open are not
// affected.
bool THikNetDVR::SetDrawCallback(void* Callback, void* UserData) {
  DrawCallback = Callback;
  DrawUserData = UserData;
  return true;
}

// Takes an SDK stream handle, not a channel index. A refused stop leaves the handle listed, so it
// can be tried again.
bool THikNetDVR::CloseChannel(int Handle) {
  if (Handle < 0) return false;
  if (!NET_DVR_StopRealPlay(Handle)) return false;
  NET_DVR_SetRealDataCallBack(Handle, nullptr, nullptr);
  RemoveStreamHandle(Handle);
  return true;
}

// Asks for a key frame, so that a decoder joining the stream need not wait for the next regular
// one. Does nothing when inactive or for an unmapped channel.
void THikNetDVR::MakeIFrame(uint8_t Channel, bool Sub) {
  const int sdk_channel = SdkChannel(Channel);
  if (!Active || sdk_channel < 0) return;
  if (Sub) {
    NET_DVR_MakeKeyFrameSub(LoginHandle, sdk_channel);
  } else {
    NET_DVR_MakeKeyFrame(LoginHandle, sdk_channel);
  }
}

int THikNetDVR::PTZControl(uint8_t Channel, uint16_t Command, uint16_t Speed) {
  const int sdk_channel = SdkChannel(Channel);
  if (!LoggedIn || sdk_channel < 0) return 0;
  const int cmd = PtzCommand(Command);
  // For the preset commands Speed carries the preset number, counted from 0 here and from 1 in the
  // SDK: 4 addresses preset 5.
  if (cmd == SET_PRESET || cmd == CLE_PRESET || cmd == GOTO_PRESET)
    return NET_DVR_PTZPreset_Other(LoginHandle, sdk_channel, static_cast<DWORD>(cmd), Speed + 1u);
  return NET_DVR_PTZControlWithSpeed_Other(LoginHandle, sdk_channel, static_cast<DWORD>(cmd), 0, PtzSpeed(Speed));
}

// Sends the mapped command with the stop flag 1 where PTZControl sends 0.
int THikNetDVR::PTZStopControl(uint8_t Channel, uint16_t Command, uint16_t Speed) {
  const int sdk_channel = SdkChannel(Channel);
  if (!LoggedIn || sdk_channel < 0) return 0;
  return NET_DVR_PTZControlWithSpeed_Other(LoginHandle, sdk_channel, static_cast<DWORD>(PtzCommand(Command)), 1,
                                           PtzSpeed(Speed));
}

bool THikNetDVR::CaptureImage(uint8_t Channel, uint16_t PictureSize, const std::string& FileName) {
  if (!LoggedIn || Channel >= ChannelCount) return false;
  NET_DVR_JPEGPARA para{};
  para.wPicSize = PictureSize;
  // 0 is the SDK's best JPEG quality; larger values compress more.
  para.wPicQuality = 0;
  const int sdk_channel = SdkChannel(Channel);
  if (sdk_channel < 0) return false;
  return NET_DVR_CaptureJPEGPicture(LoginHandle, sdk_channel, &para, FileName.c_str());
}

// Chooses the codec, then opens the talk, because TalkCallback reads TalkCodec from its first
// block on. A talk already open is kept and counts as success.
bool THikNetDVR::VoiceComStart() {
  if (!LoggedIn) {
    TalkHandle = -1;
    return false;
  }
  if (TalkHandle != -1) return true;
  uint8_t coding[8] = {};
  DWORD returned = 0;
  // The device's answer decides. A device without the command gets 0 (G.722); after any other
  // error, type 112 gets 1 (G.711) and other types keep the earlier TalkCodec.
  if (NET_DVR_GetDVRConfig(LoginHandle, kAudioCodingCommand, 0, coding, sizeof coding, &returned)) {
    TalkCodec = coding[0];
  } else if (GetLastError() == NET_DVR_NOSUPPORT) {
    TalkCodec = 0;
  } else if (DeviceType == 112) {
    TalkCodec = 1;
  }
  TalkHandle = NET_DVR_StartVoiceCom_MR_V30(LoginHandle, 1, &TalkCallback, this);
  if (TalkHandle != -1) {
    NET_DVR_SetVoiceComClientVolume(TalkHandle, 0xFFFF);
    LastVoiceSent = TDateTime{};
  }
  return TalkHandle != -1;
}

// May be called with no talk open, as Logout and the destructor do.
void THikNetDVR::VoiceComStop() {
  if (TalkHandle >= 0) NET_DVR_StopVoiceCom(TalkHandle);
  TalkHandle = -1;
  LastVoiceSent = TDateTime{};
}

// Encodes and sends PCM block by block and returns the SDK's result for the last block sent. A
// tail is not kept for the next call: two and a half blocks send two, so callers should pass whole
// blocks.
int THikNetDVR::SetVoiceComData(const void* Buffer, int Size) {
  if (TalkHandle == -1 || !Buffer) return 0;
  const bool wideband = TalkCodec == 0;
  const int block = wideband ? TVoiceCore::kG722PcmBytes : TVoiceCore::kG711PcmBytes;
  // A buffer shorter than one block would be over-read: refused. Every whole block is sent.
  if (Size < block) return 0;
  const auto* in = static_cast<const uint8_t*>(Buffer);
  // One buffer serves both codecs, so it has the size of the larger coded block.
  uint8_t coded[TVoiceCore::kG722CodedBytes > TVoiceCore::kG711CodedBytes ? TVoiceCore::kG722CodedBytes
                                                                          : TVoiceCore::kG711CodedBytes];
  int result = 0;
  for (int off = 0; off + block <= Size; off += block) {
    int n = 0;
    if (wideband) {
      if (!VoiceCore->EncodeG722(in + off, coded, n)) return 0;
    } else {
      if (!VoiceCore->EncodeG711(TalkCodec - 1, in + off, coded)) return 0;
      n = TVoiceCore::kG711CodedBytes;
    }
    result = NET_DVR_VoiceComSendData(TalkHandle, reinterpret_cast<const char*>(coded), static_cast<DWORD>(n));
    LastVoiceSent = Now();
    // A refused send ends the loop, and the rest of the buffer is dropped.
    if (!result) break;
  }
  return result;
}

// Resets the settings in the device itself, not this session's fields.
int THikNetDVR::RestoreConfig() {
  return LoggedIn ? NET_DVR_RestoreConfig(LoginHandle) : 0;
}
int THikNetDVR::SaveConfig() {
  return LoggedIn ? NET_DVR_SaveConfig(LoginHandle) : 0;
}

// Mode 0, a reboot, is the only one handled; others return false without reaching the device.
bool THikNetDVR::DeviceControl(uint8_t Mode) {
  if (!LoggedIn || Mode != 0) return false;
  return NET_DVR_RebootDVR(LoginHandle);
}

bool THikNetDVR::StartDeviceRecord(uint8_t Channel, int RecordType) {
  const int sdk_channel = SdkChannel(Channel);
  if (!LoggedIn || sdk_channel < 0) return false;
  return NET_DVR_StartDVRRecord(LoginHandle, sdk_channel, RecordType);
}

bool THikNetDVR::StopDeviceRecord(uint8_t Channel) {
  const int sdk_channel = SdkChannel(Channel);
  if (!LoggedIn || sdk_channel < 0) return false;
  const bool ok = NET_DVR_StopDVRRecord(LoginHandle, sdk_channel);
  // A successful stop holds the caller for 50 ms, so stopping 16 channels in turn takes at least
  // 800 ms.
  if (ok) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return ok;
}

// Closes an alarm channel still open before setting up another, so the session keeps just one
// handle.
bool THikNetDVR::StartAlarm() {
  if (!LoggedIn) return false;
  if (AlarmHandle != -1) NET_DVR_CloseAlarmChan_V30(AlarmHandle);
  AlarmHandle = -1;
  if (Active && LoginHandle != -1) AlarmHandle = NET_DVR_SetupAlarmChan_V30(LoginHandle);
  AlarmArmed = AlarmHandle != -1;
  return AlarmArmed;
}

// With no alarm channel open this is already true. A refused close keeps the handle and
// AlarmArmed, so a later call can try again.
bool THikNetDVR::StopAlarm() {
  if (!LoggedIn) return false;
  if (AlarmHandle == -1) return true;
  if (!NET_DVR_CloseAlarmChan_V30(AlarmHandle)) return false;
  AlarmArmed = false;
  AlarmHandle = -1;
  return true;
}

// The time goes out as given, with no zone conversion; weekday and milliseconds are left out.
bool THikNetDVR::SetTime(const SYSTEMTIME& Time) {
  uint8_t rec[kTimeRecord] = {};
  PutTime(rec, {Time.wYear, Time.wMonth, Time.wDay, Time.wHour, Time.wMinute, Time.wSecond});
  return SetDVRConfig(0, kTimeSet, kTimeRecord, rec) != 0;
}

// Reads the names again into the existing channel objects. One failed read keeps that channel's
// old name and makes the result false, but the walk goes on.
bool THikNetDVR::RefreshChannelNames() {
  if (!LoggedIn) return false;
  bool all = true;
  std::vector<uint8_t> rec(kChannelName2Record);
  for (int i = 0; i < ChannelCount; ++i) {
    TDVRChannel* ch = GetChannel(i);
    if (!ch) continue;
    DWORD returned = 0;
    if (NET_DVR_GetDVRConfig(LoginHandle, kChannelName2Command, SdkChannel(i), rec.data(), kChannelName2Record,
                             &returned)) {
      ch->SetName(RecordText(rec, 4, 32));
    } else {
      all = false;
    }
  }
  return all;
}

// Reads a raw record into Buffer and returns its byte count, or -1 on failure. Channel is the
// device's number, so a client index must pass through SdkChannel first.
int THikNetDVR::GetDVRConfig(int Channel, int Command, int Size, void* Buffer) {
  if (!LoggedIn || !Buffer || Size < 0) return -1;
  DWORD returned = 0;
  if (Command == kBigGet) {
    // The caller gets 2626 bytes: a smaller buffer is refused instead of overrun.
    if (Size < kBigCallerBytes) return -1;
    std::vector<uint8_t> rec(kBigRecord);
    if (!NET_DVR_GetDVRConfig(LoginHandle, kBigGet, Channel, rec.data(), kBigRecord, &returned)) return -1;
    compat::StoreLE16(rec.data(), 2624);
    std::memcpy(Buffer, rec.data(), kBigCallerBytes);
    return kBigCallerBytes;
  }
  if (Command == kDiskRecordCommand) {
    if (NET_DVR_GetDVRConfig(LoginHandle, Command, Channel, Buffer, static_cast<DWORD>(Size), &returned))
      return static_cast<int>(returned);
    // Only a missing command leads to the substitute record; any other error is reported as a
    // failure.
    if (GetLastError() != NET_DVR_NOSUPPORT) return -1;
    // Built from the device record and the work state when the device lacks the command.
    std::vector<uint8_t> device(kDeviceConfigRecord);
    NET_DVR_WORKSTATE_V30 state{};
    if (!NET_DVR_GetDVRConfig(LoginHandle, kDeviceConfig, 0, device.data(), kDeviceConfigRecord, &returned) ||
        !NET_DVR_GetDVRWorkState(LoginHandle, &state))
      return -1;
    // The work state holds 16 disks: a larger count from the device is cut, not read past.
    const std::vector<uint8_t> rec = DiskRecord(
        device[kDiskCountAt],
        std::span<const uint8_t, kWorkStateRecord>(reinterpret_cast<const uint8_t*>(&state), kWorkStateRecord));
    // A smaller buffer gets the front of the record, and the return value says how much.
    const int n = std::min(Size, kDiskRecordBytes);
    std::memcpy(Buffer, rec.data(), static_cast<size_t>(n));
    return n;
  }
  if (Command == kPtzProtocolCommand) {
    // The SDK call takes no buffer size, so it fills a full-size local record and the caller gets
    // at most Size bytes of it.
    std::vector<uint8_t> rec(kPtzProtocolBytes);
    if (!NET_DVR_GetPTZProtocol(LoginHandle, rec.data())) return -1;
    const int n = std::min(Size, kPtzProtocolBytes);
    std::memcpy(Buffer, rec.data(), static_cast<size_t>(n));
    return n;
  }
  if (!NET_DVR_GetDVRConfig(LoginHandle, static_cast<DWORD>(Command), Channel, Buffer, static_cast<DWORD>(Size),
                            &returned)) {
    const int code = GetLastError();
    char line[256];
    std::snprintf(line, sizeof line, "GETCFG ERROR: %d, %d, %s", Command, code, GetSDKErrorText(code).c_str());
    DebugLog(line);
    return -1;
  }
  return static_cast<int>(returned);
}

// Writes a raw record and returns nonzero on success. Channel is the device's number, as in
// GetDVRConfig; a null Buffer is accepted only with Size 0.
int THikNetDVR::SetDVRConfig(int Channel, int Command, int Size, void* Buffer) {
  if (!LoggedIn || Size < 0 || (!Buffer && Size > 0)) return 0;
  BOOL result = FALSE;
  if (Command == kBigSet) {
    // The caller's bytes go into a zeroed record: more than the record holds is refused.
    if (Size > kBigRecord) return 0;
    std::vector<uint8_t> rec(kBigRecord, 0);
    if (Size > 0) std::memcpy(rec.data(), Buffer, static_cast<size_t>(Size));
    // The full record is sent whatever Size was, so the bytes after the caller's reach the device
    // as 0.
    result = NET_DVR_SetDVRConfig(LoginHandle, kBigSet, Channel, rec.data(), kBigRecord);
  } else {
    result = NET_DVR_SetDVRConfig(LoginHandle, static_cast<DWORD>(Command), Channel, Buffer, static_cast<DWORD>(Size));
    // A picture record also carries the channel name, 32 bytes from offset 4, hence at least 36.
    // Taking it over here keeps the client's name equal to the device's without another read.
    if (result && Command == kPictureSet && Size >= 36) {
      std::vector<uint8_t> rec(static_cast<const uint8_t*>(Buffer), static_cast<const uint8_t*>(Buffer) + 36);
      const std::string name = RecordText(rec, 4, 32);
      // The device's channel number names the channel whose map entry holds it.
      for (int i = 0; i < ChannelCount; ++i) {
        if (SdkChannel(i) != Channel) continue;
        if (TDVRChannel* ch = GetChannel(i)) {
          ch->SetName(name);
          // The handler gets the client index i, not the device number in Channel.
          if (OnChannelName) OnChannelName(this, i, name);
        }
        break;
      }
    }
  }
  if (!result) {
    const int code = GetLastError();
    char line[256];
    std::snprintf(line, sizeof line, "SETCFG ERROR: %d, %d, %s", Command, code, GetSDKErrorText(code).c_str());
    DebugLog(line);
  }
  return result;
}

int THikNetDVR::GetWorkState(int& Mask) {
  Mask = 0;
  if (!LoggedIn) return 0;
  NET_DVR_WORKSTATE_V30 state{};
  const BOOL result = NET_DVR_GetDVRWorkState(LoginHandle, &state);
  if (result) {
    const auto* rec = reinterpret_cast<const uint8_t*>(&state);
    // For i = 2 the byte read is 196 + 72 = 268; if it is 1, bit 2 (value 4) is set.
    for (int i = 0; i < 16; ++i)
      if (rec[196 + 36 * i] == 1) Mask |= 1 << i;
  }
  return result;
}

// The base fills the format and the G.711 codecs then change the rates: 8000 samples of 2 bytes
// make 16000 bytes per second. VoiceComStart settles TalkCodec, so the answer can change after it.
bool THikNetDVR::GetVoiceFormat(WAVEFORMATEX& Format) {
  TNetDVRBase::GetVoiceFormat(Format);
  if (TalkCodec == 1 || TalkCodec == 2) {
    Format.nSamplesPerSec = 8000;
    Format.nAvgBytesPerSec = 16000;
  }
  return true;
}

// The LAN search goes through the search plug-in Probel; an entry it lacks makes its operation
// report the search as unavailable (-1) without calling anything.
int THikNetDVR::SearchDevice(int Timeout, void* Buffer, int* BufferBytes) {
  if (!IsProbelLoaded()) return -1;
  const TPluginEntries& api = ProbelApi();
  if (!api.SearchInit || !api.SearchOpen || !api.SearchGetIPData || !BufferBytes) return -1;
  if (api.SearchInit() <= 0) return -1;
  api.SearchOpen(0, Timeout);
  // The entry takes a LONG pointer and the caller has an int, so the size passes through a local
  // both ways.
  LONG bytes = *BufferBytes;
  const LONG written = api.SearchGetIPData(0, Buffer, &bytes);
  *BufferBytes = bytes;
  return written;
}
// Both entries are tested before either is called, so the search is never closed without also
// being deinitialised.
int THikNetDVR::SearchClose() {
  if (!IsProbelLoaded()) return -1;
  const TPluginEntries& api = ProbelApi();
  if (!api.SearchClose || !api.SearchDeInit) return -1;
  api.SearchClose(0);
  return api.SearchDeInit(0);
}
// Record must point to a TSearchResult: the cast cannot check it.
int THikNetDVR::SetDevice(int Index, const std::string& UserName, const std::string& Password, void* Record) {
  if (!IsProbelLoaded() || !ProbelApi().SearchSetIPData) return -1;
  return ProbelApi().SearchSetIPData(0, Index, compat::Utf8ToGb2312(UserName).c_str(),
                                     compat::Utf8ToGb2312(Password).c_str(), static_cast<TSearchResult*>(Record));
}

// Record must arrive at its full size, which is also the size requested. A shorter answer fails:
// 60 bytes for a 100-byte record gives false.
bool THikNetDVR::ReadRecord(int Channel, int Command, std::vector<uint8_t>& Record) {
  const int sdk_channel = SdkChannel(Channel);
  if (sdk_channel < 0) return false;
  const int n = GetDVRConfig(sdk_channel, Command, static_cast<int>(Record.size()), Record.data());
  return n >= static_cast<int>(Record.size());
}

int THikNetDVR::WriteRecord(int Channel, int Command, std::vector<uint8_t>& Record) {
  return SetDVRConfig(SdkChannel(Channel), Command, static_cast<int>(Record.size()), Record.data());
}

// Returns only the shown texts, so a position in Texts need not be the device's entry number: with
// entries 0 and 2 shown, they come back as 0 and 1.
bool THikNetDVR::GetShowString(int Channel, std::vector<TShowText>& Texts, int& Count) {
  Count = 0;
  Texts.clear();
  const int sdk_channel = SdkChannel(Channel);
  if (sdk_channel < 0) return false;
  std::vector<uint8_t> rec(kShowTextGetRecord, 0);
  const int n = GetDVRConfig(sdk_channel, kShowTextGet, kShowTextGetRecord, rec.data());
  if (n <= 0) return false;
  for (int i = 0; i < 4; ++i) {
    // The entries follow the record's first 4 bytes; each has show flag, length, X and Y as 16-bit
    // words, then the text from byte 8.
    const size_t e = 4 + static_cast<size_t>(i) * kTextEntryBytes;
    const uint16_t show = compat::LoadLE16(rec.data() + e);
    if (!show) continue;
    // The device's length is cut to the text field, so a larger value cannot read into the next
    // entry.
    const size_t length = std::min<size_t>(compat::LoadLE16(rec.data() + e + 2), kTextBytes);
    TShowText t;
    t.Show = show;
    t.X = compat::LoadLE16(rec.data() + e + 4);
    t.Y = compat::LoadLE16(rec.data() + e + 6);
    t.Text = RecordText(rec, e + 8, length);
    Texts.push_back(std::move(t));
    ++Count;
  }
  return true;
}

// Replaces the whole set: shown texts are packed to the front of a zeroed record, so unused
// entries go out as hidden. Texts 0 and 2 land in entries 0 and 1.
bool THikNetDVR::SetShowString(int Channel, const std::vector<TShowText>& Texts, int Count) {
  if (!LoggedIn) return false;
  const int sdk_channel = SdkChannel(Channel);
  if (sdk_channel < 0) return false;
  std::vector<uint8_t> rec(kShowTextSetRecord, 0);
  compat::StoreLE32(rec.data(), kShowTextSetRecord);
  int next = 0;
  // Hidden texts count towards the 8 as well. A Count of 10 with 3 texts walks 3; a negative Count
  // walks none and clears the display.
  const int walk = std::min({Count, 8, static_cast<int>(Texts.size())});
  for (int i = 0; i < walk; ++i) {
    const TShowText& t = Texts[i];
    if (!t.Show) continue;
    const size_t e = 4 + static_cast<size_t>(next) * kTextEntryBytes;
    compat::StoreLE16(rec.data() + e, static_cast<uint16_t>(t.Show));
    compat::StoreLE16(rec.data() + e + 4, static_cast<uint16_t>(t.X));
    compat::StoreLE16(rec.data() + e + 6, static_cast<uint16_t>(t.Y));
    // The length field tells the device how many text bytes to read: never more than stored.
    const size_t stored = PutRecordText(rec, e + 8, kTextBytes, t.Text);
    compat::StoreLE16(rec.data() + e + 2, static_cast<uint16_t>(stored));
    ++next;
  }
  if (!NET_DVR_SetDVRConfig(LoginHandle, kShowTextSet, sdk_channel, rec.data(), kShowTextSetRecord)) {
    DebugError("NET_DVR_SET_SHOWSTRING_V30: " + std::to_string(GetLastError()));
    return false;
  }
  return true;
}

// Gives the shared record functions access to this session. Both lambdas hold this, so the result
// must not outlive the session.
hik::TRecordIo THikNetDVR::RecordIo() {
  return {[this](int c, int command, std::vector<uint8_t>& r) { return ReadRecord(c, command, r); },
          [this](int c, int command, std::vector<uint8_t>& r) { return WriteRecord(c, command, r); }};
}

int THikNetDVR::SetOSD(int Channel, int Show, uint16_t X, uint16_t Y, uint8_t OSDType, uint8_t, uint8_t DispWeek) {
  // The device's only supported attribute is written; the argument is not used.
  return hik::SetOsd(RecordIo(), Channel, {.Show = Show, .X = X, .Y = Y, .Type = OSDType, .Week = DispWeek});
}

bool THikNetDVR::GetOSD(int Channel, int& Show, int& X, int& Y, int& OSDType, int& OSDAttrib, int& DispWeek) {
  return hik::GetOsd(RecordIo(), Channel, Show, X, Y, OSDType, OSDAttrib, DispWeek);
}

int THikNetDVR::SetNetConfig(int Channel, const std::string& IP, uint16_t PortNumber, const std::string& Mask,
                             const std::string& IPServer, const std::string& Gateway) {
  return hik::SetNet(RecordIo(), Channel, {IP, PortNumber, Mask, IPServer, Gateway}, TTextCut::WholeField);
}

bool THikNetDVR::GetNetConfig(int Channel, std::string& IP, uint16_t& PortNumber, std::string& Mask,
                              std::string& IPServer, std::string& Gateway) {
  return hik::GetNet(RecordIo(), Channel, IP, PortNumber, Mask, IPServer, Gateway);
}

// The four ints are filled by position, so a swapped pair would compile and set the wrong values.
int THikNetDVR::SetVideoColor(int Channel, int Brightness, int Contrast, int Saturation, int Hue) {
  return hik::SetColour(RecordIo(), Channel, {Brightness, Contrast, Saturation, Hue});
}

bool THikNetDVR::GetVideoColor(int Channel, int& Brightness, int& Contrast, int& Saturation, int& Hue) {
  return hik::GetColour(RecordIo(), Channel, Brightness, Contrast, Saturation, Hue);
}

int THikNetDVR::SetCompression(int Channel, uint8_t Quality, uint8_t StreamType, uint8_t Resolution, int FrameRate,
                               uint8_t BitrateType, int Bitrate) {
  return hik::SetCompression(RecordIo(), Channel, {Quality, StreamType, Resolution, FrameRate, BitrateType, Bitrate});
}

bool THikNetDVR::GetCompression(int Channel, int& Quality, int& StreamType, int& Resolution, int& FrameRate,
                                int& BitrateType, int& Bitrate) {
  return hik::GetCompression(RecordIo(), Channel, Quality, StreamType, Resolution, FrameRate, BitrateType, Bitrate);
}
