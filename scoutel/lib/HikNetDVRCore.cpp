/*
 * Drives Hik recorders through HCNetSDK, with one session object for each device login. Login
 * builds the table from channel index to device channel number that streams, PTZ and recording
 * translate through, while the record-based settings send index + 1. Stream and voice data arrive
 * in SDK callbacks, which find their session through the user pointer and pass the data to its
 * handlers. Startup must run before the first login and Cleanup after the last logout, because the
 * SDK's state belongs to the whole process. The destructor ends streams and talk before it logs
 * out.
 */
#include "scoutel/lib/HikNetDVRCore.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "compat/bytes.h"
#include "compat/codepage.h"
#include "plugins/common/PtzCodes.h"
#include "plugins/session/HikRecords.h"
#include "scoutel/DVRNofityWnd.h"
#include "scoutel/KvzGlobal.h"
#include "scoutel/lib/MakeLoader.h"
#include "sdk/HCNetSDK/HCNetSDK.h"

namespace scoutel {
namespace {

using namespace corvel::session::hik;
namespace hik = corvel::session::hik;
using corvel::session::hik::RecordText;

constexpr int kShowGet = kShowTextGet, kShowGetRecord = kShowTextGetRecord;
constexpr int kShowSet = kShowTextSet, kShowSetRecord = kShowTextSetRecord;
constexpr int kTextEntry = kTextEntryBytes, kTextChars = kTextBytes;
// Times here are counted in days, so 15 seconds is 15 / 86400, about 0.00017.
constexpr double kTalkIdleDays = 15.0 / 86400.0;

// The unit's window, from a Startup that registers it to Cleanup (or library unload).
std::unique_ptr<TfrmDVRNotifyWnd> g_notify;

// Probel, bound once per process; freed at library unload.
struct TProbel {
  // An empty pointer means not bound. The entries below point into this module, so they are valid
  // only while it is held.
  std::unique_ptr<compat::Library> module;
  // Each entry stays null when the library did not load, so callers test the one they need before
  // using it.
  TPluginSearchSetIPDataFn SetIPData = nullptr;
  TPluginSearchInitFn Init = nullptr;
  TPluginSearchDeInitFn DeInit = nullptr;
  TPluginSearchOpenFn Open = nullptr;
  TPluginSearchCloseFn Close = nullptr;
  TPluginSearchGetIPDataFn GetIPData = nullptr;
};
TProbel& Probel() {
  static TProbel probel;
  return probel;
}

std::string ErrorText(DWORD code) {
  // The SDK may give no text for a code, and a std::string must not be built from a null pointer.
  const char* text = NET_DVR_GetErrorMsg(static_cast<LONG>(code));
  return text ? text : "";
}

// The user pointer is the sub-channel object that OpenChannel registered, not the session. The
// session is reached through its owner channel, and blocks that arrive once LoggedIn is false are
// dropped.
void COMPAT_STDCALL HikData(LONG, DWORD type, BYTE* buffer, DWORD size, void* user) {
  auto* sub = static_cast<TSubChannel*>(user);
  if (!sub) return;
  TDVRChannel* channel = sub->Owner;
  auto* session = static_cast<THikNetDVR*>(channel->Owner);
  if (!session || !session->LoggedIn) return;
  // The handlers take a signed length, so the cap keeps a huge unsigned size from turning
  // negative.
  const int bytes = static_cast<int>(std::min<DWORD>(size, 0x7FFFFFFF));
  if (type == NET_DVR_SYSHEAD) {
    channel->SetStreamHeader(buffer, bytes, sub->Index);
    if (session->OnStreamHeader) session->OnStreamHeader(session);
  } else if (type == NET_DVR_STREAMDATA) {
    // The session's handler sees the block before the channel's own. Both get the SDK's buffer
    // directly, as no copy is made here.
    if (session->OnData) session->OnData(session, channel, sub->Index, buffer, bytes);
    sub->LastData = compat::Now();
    if (channel->OnData) channel->OnData(session, channel, sub->Index, buffer, bytes);
  }
}

void COMPAT_STDCALL HikVoice(LONG, char* buffer, DWORD size, BYTE kind, void* user) {
  auto* session = static_cast<THikNetDVR*>(user);
  // Only blocks of kind 1 go on, which the SDK uses for audio received from the device. The
  // receive time below moves only for blocks that pass this test, so without an OnVoiceData
  // handler IsTimedOut sees no incoming voice.
  if (!session || kind != 1 || !session->OnVoiceData || !buffer) return;
  session->LastVoiceReceived = compat::Now();
  const auto* in = reinterpret_cast<const uint8_t*>(buffer);
  // TalkCodec 0 means G.722. Other values are one above the G.711 type: 1 gives type 0 with
  // silence byte 0xFF, and 2 gives type 1 with 0xD5.
  if (session->TalkCodec != 0) {
    DebugLog(DecimalText(size));
    // A shorter last block is padded with A-law/mu-law silence bytes so that a whole frame decodes.
    const uint8_t silence = session->TalkCodec - 1 == 0 ? 0xFF : 0xD5;
    uint8_t block[160];
    int16_t pcm[160];
    // A size of 400 gives frames at 0, 160 and 320, the last with 80 bytes of data and 80 of
    // silence. Each frame decodes to 160 samples of 16 bits, hence the 320 bytes handed on. A
    // frame that fails to decode is skipped and the rest still play.
    for (DWORD at = 0; at < size; at += 160) {
      const DWORD n = std::min<DWORD>(160, size - at);
      std::memset(block, silence, sizeof block);
      std::memcpy(block, in + at, n);
      if (!THikVoiceCore::DecodeG711(session->TalkCodec - 1, block, reinterpret_cast<uint8_t*>(pcm))) continue;
      session->OnVoiceData(session, pcm, 320);
    }
  } else if (session->VoiceCore) {
    // One G.722 frame is 80 coded bytes and decodes to 640 samples, or 1280 bytes. A shorter block
    // leaves zeros at the end of the frame, so the decoder never reads past the received data.
    uint8_t coded[80] = {};
    std::memcpy(coded, in, std::min<DWORD>(size, sizeof coded));
    int16_t pcm[640];
    if (session->VoiceCore->DecodeG722(coded, reinterpret_cast<uint8_t*>(pcm)))
      session->OnVoiceData(session, pcm, 1280);
  }
}

std::unique_ptr<TNetDVRBase> CreateHik() {
  return std::make_unique<THikNetDVR>();
}

}  // namespace

// --- TVoiceCore ---

THikVoiceCore::THikVoiceCore() : encoder_(NET_DVR_InitG722Encoder()), decoder_(NET_DVR_InitG722Decoder(16000)) {}

// Either coder may be null if its initialisation failed, so each is tested before release.
THikVoiceCore::~THikVoiceCore() {
  if (decoder_) NET_DVR_ReleaseG722Decoder(decoder_);
  if (encoder_) NET_DVR_ReleaseG722Encoder(encoder_);
}

// A coder that could not be created makes this return false for each frame. The caller must supply
// a full frame of 1280 PCM bytes and room for 80 coded bytes.
bool THikVoiceCore::EncodeG722(const uint8_t* pcm, uint8_t* out) {
  return encoder_ && NET_DVR_EncodeG722Frame(encoder_, pcm, out);
}

bool THikVoiceCore::DecodeG722(const uint8_t* in, uint8_t* pcm) {
  return decoder_ && NET_DVR_DecodeG722Frame(decoder_, in, pcm);
}

// G.711 codes each sample by itself, so no coder handle is needed. 320 PCM bytes become 160 coded
// bytes, and the type is TalkCodec - 1.
bool THikVoiceCore::EncodeG711(int type, const uint8_t* pcm, uint8_t* out) {
  return NET_DVR_EncodeG711Frame(static_cast<DWORD>(type), pcm, out);
}

bool THikVoiceCore::DecodeG711(int type, const uint8_t* in, uint8_t* pcm) {
  return NET_DVR_DecodeG711Frame(static_cast<DWORD>(type), in, pcm);
}

// --- Probel ---

void BindProbelLibrary() {
  TProbel& p = Probel();
  // A successful load is kept for the life of the process. After a failed one the module stays
  // empty, so the next Startup tries again.
  if (p.module) return;
  p.module = LoadBesideProgram("Probel.dll");
  if (!p.module) return;
  p.SetIPData = p.module->Entry<TPluginSearchSetIPDataFn>("Probel_SearchSetIPData");
  p.Init = p.module->Entry<TPluginSearchInitFn>("Probel_SearchInit");
  p.DeInit = p.module->Entry<TPluginSearchDeInitFn>("Probel_SearchDeInit");
  p.Open = p.module->Entry<TPluginSearchOpenFn>("Probel_SearchOpen");
  p.Close = p.module->Entry<TPluginSearchCloseFn>("Probel_SearchClose");
  p.GetIPData = p.module->Entry<TPluginSearchGetIPDataFn>("Probel_SearchGetIPData");
}

bool ProbelLoaded() {
  return Probel().module != nullptr;
}

// --- class operations ---

const TNetDVRClass THikNetDVR::Class = {"THikNetDVR", &THikNetDVR::Startup, &THikNetDVR::Cleanup,
                                        &THikNetDVR::SetAlarmCallback, &CreateHik};

bool THikNetDVR::Startup(bool keepSdk) {
  NET_DVR_Init();
  // Without this library only device search is lost. Start-up goes on, and the search methods
  // return -1.
  BindProbelLibrary();
  // A host that keeps the SDK keeps its own window registered.
  if (!keepSdk) {
    // A repeated Startup keeps the existing window, so the handle registered with the SDK stays
    // valid.
    if (!g_notify) g_notify = std::make_unique<TfrmDVRNotifyWnd>();
    NET_DVR_SetDVRMessage(WM_DVR_NOTIFY, g_notify->Handle());
  }
  return true;
}

void THikNetDVR::Cleanup() {
  // The window is unregistered before it is destroyed below, so the SDK is not left posting to a
  // dead handle.
  NET_DVR_SetDVRMessage(0, nullptr);
  NET_DVR_Cleanup();
  g_notify.reset();
}

int THikNetDVR::SetAlarmCallback(void* callback, intptr_t user) {
  // The cast hides the signature from the compiler: the caller must pass a function that really
  // matches MSGCallBack.
  return NET_DVR_SetDVRMessageCallBack_V30(reinterpret_cast<MSGCallBack>(callback), reinterpret_cast<void*>(user));
}

// --- the session ---

THikNetDVR::THikNetDVR() : VoiceCore(std::make_unique<THikVoiceCore>()) {
  // -1 marks that no alarm channel is open. StartAlarm and StopAlarm test for it before closing a
  // handle.
  AlarmHandle = -1;
}

THikNetDVR::~THikNetDVR() {
  CloseOpenStreams();
  // The talk ends first: once the SDK's stop returns no talk callback runs, so none decodes with
  // a freed coder (or reads the session after it).
  VoiceComStop();
  VoiceCore.reset();
  // Set before SetActive so that the logout below does not report a state change from a session
  // being destroyed. OnLogout is not covered by this flag and still fires.
  Destroying = true;
  SetActive(false);
  StopAlarm();
  ShutdownBase();
}

int THikNetDVR::GetLastError() {
  return static_cast<int>(NET_DVR_GetLastError());
}

int THikNetDVR::GetSDKVersion() {
  return static_cast<int>(NET_DVR_GetSDKVersion());
}

// Asking for the present state does nothing. When switching on, Active takes the login's result,
// so OnStateChange also fires after a failed login and its handler must look at Active.
void THikNetDVR::SetActive(bool on) {
  if (on == Active) return;
  if (on) {
    Active = Login(Host, UserName, Password, Port);
    if (Active) ConnectTime = compat::Now();
  } else {
    Active = false;
    Logout();
  }
  if (!Destroying && OnStateChange) OnStateChange(this);
}

void THikNetDVR::SetConnectTime(int timeoutMs, int) {
  // A negative timeout becomes 0, because the cast would otherwise turn -1 into 4294967295 ms. The
  // 1 asks for a single connection attempt.
  NET_DVR_SetConnectTime(static_cast<DWORD>(std::max(timeoutMs, 0)), 1);
}

// Talk counts as timed out as soon as either direction has been quiet for over 15 seconds.
// VoiceComStart and VoiceComStop set LastVoiceSent to 0, which lies far in the past, so this also
// returns true until the first block is sent.
bool THikNetDVR::IsTimedOut() {
  const compat::TDateTime now = compat::Now();
  return now - LastVoiceSent > kTalkIdleDays || now - LastVoiceReceived > kTalkIdleDays;
}

// Turns a zero-based channel index into the number the device knows. The table is filled by Login,
// so before the first login each index gives -1.
int THikNetDVR::DeviceChannel(int index) const {
  if (index < 0 || index >= static_cast<int>(device_channels_.size())) return -1;
  return device_channels_[static_cast<size_t>(index)];
}

bool THikNetDVR::Login(const std::string& host, const std::string& user, const std::string& password, uint16_t port) {
  std::string address = host;
  if (HostIsName) {
    address = ResolveHostIP(host);
    if (address.empty()) {
      // Nothing to connect to: no stand-in address is tried with the user's credentials.
      LoginHandle = -1;
      LoggedIn = false;
      Active = false;
      return false;
    }
  }
  NET_DVR_DEVICEINFO_V30 info{};
  // User name and password are sent as GB2312 bytes. The converted temporaries live until the call
  // returns, which is long enough for their c_str pointers.
  LoginHandle = NET_DVR_Login_V30(address.c_str(), port, compat::Utf8ToGb2312(user).c_str(),
                                  compat::Utf8ToGb2312(password).c_str(), &info);
  const bool ok = LoginHandle >= 0;
  if (ok) {
    // A count of 0 means no channel objects exist yet. On a later login they are kept with their
    // names, and only the numbers are refreshed, so pointers to them held by stream callbacks stay
    // good.
    const uint8_t previous = ChannelCount;
    const int analog = info.byChanNum;
    const int ip = info.byIPChanNum;
    AlarmOutCount = info.byAlarmOutPortNum;
    AlarmInCount = info.byAlarmInPortNum;
    DeviceType = info.byDVRType;
    StartDigitalChannel = info.byStartDChan;
    IPChannelCount = info.byIPChanNum;
    // Analogue channels first, then the IP channels, as the client's Hik session numbers them.
    const int first_analog = info.byStartChan != 0 ? info.byStartChan : 1;
    // With 4 analogue channels from 1 and 2 IP channels from 33 the numbers are 1, 2, 3, 4, 33,
    // 34, so index 4 addresses device channel 33.
    device_channels_ = ChannelNumbers(analog, first_analog, ip, info.byStartDChan, 255);
    ChannelCount = static_cast<uint8_t>(device_channels_.size());
    if (previous == 0) {
      // The count is saved and put back so that the loop runs over the new channels whatever
      // ClearChannels does to the field.
      const uint8_t count = ChannelCount;
      ClearChannels();
      ChannelCount = count;
      std::vector<uint8_t> names(kChannelNameBuffer);
      for (int i = 0; i < ChannelCount; ++i) {
        auto channel = std::make_unique<TDVRChannel>(i, this);
        DWORD returned = 0;
        const bool read = NET_DVR_GetDVRConfig(LoginHandle, kChannelNameCommand, DeviceChannel(i), names.data(),
                                               kChannelNameBuffer, &returned);
        // The name follows the record's 4-byte size field and takes up to 32 bytes. A failed read
        // still appends the channel, with an empty name, so that positions keep matching the
        // device number table.
        channel->SetName(read ? RecordText(names.data() + 4, 32) : std::string());
        AppendChannel(std::move(channel));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
      }
    }
    // Runs while LoginHandle is already valid but before LoggedIn is set, so on a first login the
    // operations gated by LoggedIn still refuse inside this handler.
    if (OnLogin) OnLogin(this);
  }
  LoggedIn = ok;
  Active = ok;
  return ok;
}

void THikNetDVR::CloseOpenStreams() {
  // CloseChannel takes handles out of the stream list while this loop runs, so the loop relies on
  // StreamsLastFirst giving a list of its own.
  for (const auto& rec : StreamsLastFirst())
    if (rec.Handle != -1) CloseChannel(rec.Handle);
}

int THikNetDVR::Logout() {
  if (LoginHandle == -1) return 0;
  // Alarm and streams are closed while LoggedIn is still true, as StopAlarm and CloseChannel do
  // nothing without it. ClearStreams then drops the entries of streams that failed to stop.
  StopAlarm();
  CloseOpenStreams();
  ClearStreams();
  LoggedIn = false;
  const int result = NET_DVR_Logout_V30(LoginHandle);
  // Cleared before OnLogout, so the handler sees a closed session and a second Logout returns at
  // once.
  LoginHandle = -1;
  if (OnLogout) OnLogout(this);
  return result;
}

int THikNetDVR::OpenChannel(uint8_t channel, uint8_t linkMode, uint8_t sub, HWND window) {
  if (!LoggedIn) return -1;
  sub = std::min<uint8_t>(sub, 1);
  NET_DVR_CLIENTINFO client{};
  client.lChannel = DeviceChannel(channel);
  // The top bit of the link mode selects the sub stream and the low bits the transport: link mode
  // 1 with sub 1 gives 0x80000001.
  client.lLinkMode = static_cast<LONG>(linkMode | (sub == 1 ? 0x80000000u : 0u));
  client.hPlayWnd = window;
  char multicast[16] = {};
  client.sMultiCastIP = multicast;
  // Playback starts without a callback, and the data callback is set afterwards on the handle. The
  // final 1 makes the call wait until the connection succeeds or fails.
  const LONG handle = NET_DVR_RealPlay_V30(LoginHandle, &client, nullptr, nullptr, 1);
  if (handle < 0) return handle;
  TDVRChannel* object = GetChannel(channel);
  // The sub-channel object becomes the callback's user pointer, so it must outlive the stream.
  if (UseDataCallback && object)
    NET_DVR_SetRealDataCallBack(handle, &HikData, object->GetSubChannel(sub));
  else
    NET_DVR_SetRealDataCallBack(handle, nullptr, this);
  if (DrawCallback)
    NET_DVR_RigisterDrawFun(handle, reinterpret_cast<DRAWFUN>(DrawCallback), reinterpret_cast<void*>(DrawUser));
  // Recorded so that CloseOpenStreams can find and stop the stream before logout.
  AddStream({channel, sub, handle});
  return handle;
}

// Only stores the values. OpenChannel reads them, so streams that are already open are not
// affected.
bool THikNetDVR::SetDrawCallback(void* callback, intptr_t user) {
  DrawCallback = callback;
  DrawUser = user;
  return true;
}

int THikNetDVR::CloseChannel(int handle) {
  if (!LoggedIn || handle < 0) return 0;
  const int result = NET_DVR_StopRealPlay(handle);
  // A stream that failed to stop stays in the list, so that a later close can try it again.
  if (result) {
    NET_DVR_SetRealDataCallBack(handle, nullptr, nullptr);
    RemoveStreamHandle(handle);
  }
  return result;
}

void THikNetDVR::MakeIFrame(uint8_t channel, uint8_t sub) {
  if (!Active) return;
  if (sub != 0)
    NET_DVR_MakeKeyFrameSub(LoginHandle, DeviceChannel(channel));
  else
    NET_DVR_MakeKeyFrame(LoginHandle, DeviceChannel(channel));
}

int THikNetDVR::PTZControl(uint8_t channel, uint8_t code, uint16_t value) {
  if (!LoggedIn) return 0;
  const int command = ptzcodes::MapCommand(ptzcodes::kHikCommands, code, 0);
  // Presets have their own SDK call and are numbered from 1 there, so value 0 addresses preset 1.
  // Other commands treat the value as a speed, capped at 7.
  if (command == SET_PRESET || command == CLE_PRESET || command == GOTO_PRESET)
    return NET_DVR_PTZPreset_Other(LoginHandle, DeviceChannel(channel), static_cast<DWORD>(command), value + 1u);
  const int speed = std::min(ptzcodes::ScaledSpeed(value, 7), 7);
  return NET_DVR_PTZControlWithSpeed_Other(LoginHandle, DeviceChannel(channel), static_cast<DWORD>(command), 0,
                                           static_cast<DWORD>(speed));
}

// Sends the same command and speed as PTZControl but with the stop flag 1 in place of 0, so the
// caller must pass the code that started the movement.
int THikNetDVR::PTZStopControl(uint8_t channel, uint8_t code, uint16_t value) {
  if (!LoggedIn) return 0;
  const int command = ptzcodes::MapCommand(ptzcodes::kHikCommands, code, 0);
  const int speed = std::min(ptzcodes::ScaledSpeed(value, 7), 7);
  return NET_DVR_PTZControlWithSpeed_Other(LoginHandle, DeviceChannel(channel), static_cast<DWORD>(command), 1,
                                           static_cast<DWORD>(speed));
}

int THikNetDVR::CaptureImage(uint8_t channel, uint16_t pictureSize, const std::string& fileName) {
  NET_DVR_JPEGPARA para{};
  para.wPicSize = pictureSize;
  para.wPicQuality = 0;
  return NET_DVR_CaptureJPEGPicture(LoginHandle, channel + 1, &para, fileName.c_str());
}

bool THikNetDVR::VoiceComStart() {
  if (!LoggedIn) {
    TalkHandle = -1;
    return false;
  }
  // A talk that is already running is kept, so repeated calls do not open a second one.
  if (TalkHandle != -1) return true;
  uint8_t record[kAudioCodingRecord] = {};
  DWORD returned = 0;
  if (NET_DVR_GetDVRConfig(LoginHandle, kAudioCodingCommand, 0, record, sizeof record, &returned)) {
    // The first byte of the device's audio record is the codec. If the device does not know the
    // command, G.722 is assumed, except for device type 112, which gets codec 1. After any other
    // error TalkCodec keeps its former value.
    TalkCodec = record[0];
  } else if (NET_DVR_GetLastError() == NET_DVR_NOSUPPORT) {
    TalkCodec = 0;
    if (DeviceType == 112) TalkCodec = 1;
  }
  // The callback gets this session as its user pointer, so VoiceComStop must run before the
  // session goes away.
  TalkHandle = NET_DVR_StartVoiceCom_MR_V30(LoginHandle, 1, &HikVoice, this);
  if (TalkHandle != -1) {
    NET_DVR_SetVoiceComClientVolume(TalkHandle, 0xFFFF);
    LastVoiceSent = 0;
  }
  return TalkHandle != -1;
}

// Can be called at any time: with no talk running the handle is negative and the SDK is not
// called.
void THikNetDVR::VoiceComStop() {
  if (TalkHandle >= 0) NET_DVR_StopVoiceCom(TalkHandle);
  TalkHandle = -1;
  LastVoiceSent = 0;
}

int THikNetDVR::SetVoiceComData(const void* pcm, int bytes) {
  if (TalkHandle == -1 || !pcm || bytes <= 0) return 0;
  // The coders read a whole frame: a shorter block is copied into a silent one first.
  const int frame = TalkCodec != 0 ? 320 : 1280;
  uint8_t in[1280] = {};
  std::memcpy(in, pcm, static_cast<size_t>(std::min(bytes, frame)));
  uint8_t coded[160];
  int length = 0;
  if (TalkCodec != 0) {
    if (!THikVoiceCore::EncodeG711(TalkCodec - 1, in, coded)) return 0;
    length = 160;
  } else {
    if (!VoiceCore || !VoiceCore->EncodeG722(in, coded)) return 0;
    length = 80;
  }
  const int result =
      NET_DVR_VoiceComSendData(TalkHandle, reinterpret_cast<const char*>(coded), static_cast<DWORD>(length));
  LastVoiceSent = compat::Now();
  return result;
}

int THikNetDVR::RestoreConfig() {
  return NET_DVR_RestoreConfig(LoginHandle);
}

int THikNetDVR::SaveConfig() {
  return NET_DVR_SaveConfig(LoginHandle);
}

int THikNetDVR::DeviceControl(uint8_t mode) {
  // Mode 0 reboots the device. Other modes do nothing and return 0.
  return mode == 0 ? NET_DVR_RebootDVR(LoginHandle) : 0;
}

int THikNetDVR::StartDeviceRecord(uint8_t channel, int mode) {
  if (!LoggedIn) return 0;
  return NET_DVR_StartDVRRecord(LoginHandle, DeviceChannel(channel), mode);
}

int THikNetDVR::StopDeviceRecord(uint8_t channel) {
  if (!LoggedIn) return 0;
  const int result = NET_DVR_StopDVRRecord(LoginHandle, DeviceChannel(channel));
  if (result) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return result;
}

int THikNetDVR::SetShowString(uint8_t channel, std::span<const TShowText> texts, int count) {
  std::vector<uint8_t> record(kShowSetRecord, 0);
  compat::StoreLE32(record.data(), kShowSetRecord);
  int place = 0;
  // Hidden texts take no place, so the visible ones are packed from the front, up to 8. Places
  // left over stay zero, which GetShowString reads as empty.
  for (size_t i = 0; i < texts.size() && static_cast<int>(i) < count && place < 8; ++i) {
    const TShowText& t = texts[i];
    if (!t.Show) continue;
    uint8_t* entry = record.data() + 4 + place * kTextEntry;
    // The cut comes after the conversion because the field's limit counts GB2312 bytes, and it
    // keeps the copy below inside its entry.
    const std::string bytes = compat::Utf8ToGb2312(t.Text).substr(0, kTextChars);
    compat::StoreLE16(entry, t.Show & 0x7F);
    compat::StoreLE16(entry + 2, static_cast<uint16_t>(bytes.size()));
    compat::StoreLE16(entry + 4, static_cast<uint16_t>(t.X));
    compat::StoreLE16(entry + 6, static_cast<uint16_t>(t.Y));
    std::memcpy(entry + 8, bytes.data(), bytes.size());
    ++place;
  }
  const int result = NET_DVR_SetDVRConfig(LoginHandle, kShowSet, channel + 1, record.data(), kShowSetRecord);
  if (!result) DebugError("NET_DVR_SET_SHOWSTRING_V30: " + DecimalText(NET_DVR_GetLastError()));
  return result;
}

int THikNetDVR::StartAlarm() {
  if (!LoggedIn) return 0;
  // An earlier alarm channel is closed first, so a session holds one at most.
  if (AlarmHandle != -1) NET_DVR_CloseAlarmChan_V30(AlarmHandle);
  AlarmHandle = -1;
  if (Active && LoginHandle != -1) AlarmHandle = NET_DVR_SetupAlarmChan_V30(LoginHandle);
  AlarmArmed = AlarmHandle != -1;
  return AlarmArmed ? 1 : 0;
}

int THikNetDVR::StopAlarm() {
  if (!LoggedIn) return 0;
  // With no channel open the alarm counts as stopped and the result is 1. If the close fails, the
  // handle and AlarmArmed are kept for another try.
  const int result = AlarmHandle == -1 ? 1 : NET_DVR_CloseAlarmChan_V30(AlarmHandle);
  if (result) {
    AlarmArmed = false;
    AlarmHandle = -1;
  }
  return result;
}

int THikNetDVR::SetTime(const SYSTEMTIME& time) {
  uint8_t record[kTimeRecord];
  PutTime(record, {time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond});
  return SetDVRConfig(0, kTimeSet, record, kTimeRecord) ? 1 : 0;
}

bool THikNetDVR::RefreshChannelNames() {
  int count = 0;
  std::vector<uint8_t> record(kChannelName2Record);
  for (int i = 0; i < ChannelCount; ++i) {
    TDVRChannel* channel = GetChannel(i);
    if (!channel) continue;
    DWORD returned = 0;
    // The device's own number, as at login: on a hybrid device index + 1 is not the IP channel.
    if (NET_DVR_GetDVRConfig(LoginHandle, kChannelName2Command, DeviceChannel(i), record.data(), kChannelName2Record,
                             &returned)) {
      channel->SetName(RecordText(record.data() + 4, 32));
      ++count;
    }
  }
  // True only if each channel's name was read. A channel that failed keeps its old name.
  return count == ChannelCount;
}

bool THikNetDVR::SetDVRConfig(int channel, int command, void* buffer, int size) {
  if (!LoggedIn || !buffer || size < 0) return false;
  if (command == kBigSet) {
    // This command is sent as a full-size record: a shorter caller block is filled up with zeros
    // and a longer one is cut.
    std::vector<uint8_t> block(kBigRecord, 0);
    std::memcpy(block.data(), buffer, static_cast<size_t>(std::min(size, kBigRecord)));
    return NET_DVR_SetDVRConfig(LoginHandle, kBigSet, channel, block.data(), kBigRecord);
  }
  const bool ok =
      NET_DVR_SetDVRConfig(LoginHandle, static_cast<DWORD>(command), channel, buffer, static_cast<DWORD>(size));
  // A written picture record also carries the channel name, so the stored name is updated from it.
  // 36 bytes are the size field plus the 32 name bytes read below.
  if (ok && command == kPictureSet && size >= 36) {
    // The channel whose device number was written (index + 1 for an unmapped number).
    int index = channel - 1;
    // With device numbers 1, 2, 3, 4, 33 a write to 33 starts from index 32, and the loop corrects
    // it to 4.
    for (int i = 0; i < ChannelCount; ++i)
      if (DeviceChannel(i) == channel) index = i;
    if (TDVRChannel* object = GetChannel(index)) {
      const std::string name = RecordText(static_cast<const uint8_t*>(buffer) + 4, 32);
      object->SetName(name);
      if (OnChannelName) OnChannelName(this, index, name);
    }
  }
  if (!ok) {
    // Fetched at once, since a later SDK call may replace the stored error.
    const DWORD code = NET_DVR_GetLastError();
    char line[256];
    std::snprintf(line, sizeof line, "SETCFG ERROR: %d, %u, %s", command, code, ErrorText(code).c_str());
    DebugLog(line);
  }
  return ok;
}

// Returns the number of bytes given, or -1 on failure. Some commands take their own path because
// the device's record differs from what the caller gets.
int THikNetDVR::GetDVRConfig(int channel, int command, void* buffer, int size) {
  if (!LoggedIn || !buffer || size < 0) return -1;
  DWORD returned = 0;
  if (command == kBigGet) {
    // The caller's buffer must hold the 2626 bytes this command gives.
    if (size < kBigCallerBytes) return -1;
    std::vector<uint8_t> block(kBigRecord, 0);
    if (!NET_DVR_GetDVRConfig(LoginHandle, kBigGet, channel, block.data(), kBigRecord, &returned)) return -1;
    // The first two bytes carry the length of what follows: 2 + 2624 makes the 2626 bytes handed
    // out.
    compat::StoreLE16(block.data(), 2624);
    std::memcpy(buffer, block.data(), kBigCallerBytes);
    return kBigCallerBytes;
  }
  if (command == kDiskRecordCommand) {
    if (NET_DVR_GetDVRConfig(LoginHandle, kDiskRecordCommand, channel, buffer, static_cast<DWORD>(size), &returned))
      return static_cast<int>(returned);
    // Only a device that does not know this command gets the substitute record, built from its
    // disk count and work state. Any other error is a plain failure.
    if (NET_DVR_GetLastError() != NET_DVR_NOSUPPORT) return -1;
    std::vector<uint8_t> device(kDeviceConfigRecord, 0);
    NET_DVR_WORKSTATE_V30 state{};
    if (!NET_DVR_GetDVRConfig(LoginHandle, kDeviceConfig, 0, device.data(), kDeviceConfigRecord, &returned) ||
        !NET_DVR_GetDVRWorkState(LoginHandle, &state))
      return -1;
    // The work state holds 16 disks: a device that counts more gets the first 16.
    const std::vector<uint8_t> record = DiskRecord(
        device[kDiskCountAt],
        std::span<const uint8_t, kWorkStateRecord>(reinterpret_cast<const uint8_t*>(&state), kWorkStateRecord));
    const int n = std::min(size, kDiskRecordBytes);
    std::memcpy(buffer, record.data(), static_cast<size_t>(n));
    return n;
  }
  if (command == kPtzProtocolCommand) {
    NET_DVR_PTZCFG cfg{};
    if (!NET_DVR_GetPTZProtocol(LoginHandle, &cfg)) return -1;
    // A small buffer gets the front part of the record, and the result tells how much was copied.
    const int n = std::min(size, kPtzProtocolBytes);
    std::memcpy(buffer, &cfg, static_cast<size_t>(n));
    return n;
  }
  if (NET_DVR_GetDVRConfig(LoginHandle, static_cast<DWORD>(command), channel, buffer, static_cast<DWORD>(size),
                           &returned))
    return static_cast<int>(returned);
  const DWORD code = NET_DVR_GetLastError();
  char line[256];
  std::snprintf(line, sizeof line, "GETCFG ERROR: %d, %u, %s", command, code, ErrorText(code).c_str());
  DebugLog(line);
  return -1;
}

int THikNetDVR::GetWorkState(int& mask) {
  NET_DVR_WORKSTATE_V30 state{};
  const int result = NET_DVR_GetDVRWorkState(LoginHandle, &state);
  // Bit i stands for channel i of the first 16, so channels 0 and 2 recording give 1 + 4 = 5. A
  // failed read leaves the mask at 0.
  mask = 0;
  if (result)
    for (int i = 0; i < 16; ++i)
      if (state.struChanStatic[i].byRecordStatic == 1) mask |= 1 << i;
  return result;
}

bool THikNetDVR::GetVoiceFormat(TVoiceFormat& format) {
  // Codecs 1 and 2 run at 8000 samples a second and codec 0 at 16000. VoiceComStart settles the
  // codec, so ask after the talk has started.
  format = TVoiceFormat{1, TalkCodec == 1 || TalkCodec == 2 ? 8000u : 16000u, 16};
  return true;
}

int THikNetDVR::SearchDevice(int timeoutMs, TSearchResult* buffer, int& count) {
  TProbel& p = Probel();
  // Init is null when the library did not load, which ends the search here. A search that was
  // opened stays open until SearchClose.
  if (!p.Init || p.Init() <= 0) return -1;
  if (p.Open) p.Open(0, timeoutMs);
  if (!p.GetIPData) return -1;
  LONG bytes = count;
  const LONG found = p.GetIPData(0, buffer, &bytes);
  return found;
}

int THikNetDVR::SearchClose() {
  TProbel& p = Probel();
  if (!p.Close) return -1;
  // Undoes SearchDevice in reverse order: close first, then release the library.
  p.Close(0);
  return p.DeInit ? p.DeInit(0) : -1;
}

int THikNetDVR::SetDevice(int index, const std::string& user, const std::string& password, TSearchResult* record) {
  TProbel& p = Probel();
  if (!p.SetIPData) return -1;
  return p.SetIPData(0, index, user.c_str(), password.c_str(), record);
}

bool THikNetDVR::GetShowString(uint8_t channel, std::span<TShowText> texts, int& count) {
  std::vector<uint8_t> record(kShowGetRecord, 0);
  const int read = GetDVRConfig(channel + 1, kShowGet, record.data(), kShowGetRecord);
  int n = 0;
  for (int place = 0; place < 4 && n < static_cast<int>(texts.size()); ++place) {
    const uint8_t* entry = record.data() + 4 + place * kTextEntry;
    // Unused places are skipped, so with places 0 and 2 in use the texts land in entries 0 and 1.
    // After a failed read the record is still zero and the count comes out as 0.
    if (compat::LoadLE16(entry) == 0) continue;
    texts[static_cast<size_t>(n)] =
        TShowText{1, RecordText(entry + 8, kTextChars), compat::LoadLE16(entry + 4), compat::LoadLE16(entry + 6)};
    ++n;
  }
  count = n;
  return read > 0;
}

bool THikNetDVR::ReadRecord(uint8_t channel, int command, std::vector<uint8_t>& record) {
  // A shorter answer counts as failure, so the caller must size the vector to the exact record
  // length beforehand.
  return GetDVRConfig(channel + 1, command, record.data(), static_cast<int>(record.size())) ==
         static_cast<int>(record.size());
}

hik::TRecordIo THikNetDVR::RecordIo() {
  // The library's configuration operations send the caller's channel index + 1.
  return {
      [this](int c, int command, std::vector<uint8_t>& r) { return ReadRecord(static_cast<uint8_t>(c), command, r); },
      [this](int c, int command, std::vector<uint8_t>& r) {
        return SetDVRConfig(c + 1, command, r.data(), static_cast<int>(r.size())) ? 1 : 0;
      }};
}

int THikNetDVR::SetOSD(uint8_t channel, int show, int x, int y, int type, int, int week) {
  return hik::SetOsd(RecordIo(), channel, {.Show = show, .X = x, .Y = y, .Type = type, .Week = week});
}

bool THikNetDVR::GetOSD(uint8_t channel, int& show, int& x, int& y, int& type, int& attributes, int& week) {
  return hik::GetOsd(RecordIo(), channel, show, x, y, type, attributes, week);
}

int THikNetDVR::SetNetConfig(uint8_t channel, const std::string& ip, uint16_t port, const std::string& mask,
                             const std::string& ipServer, const std::string& gateway) {
  return hik::SetNet(RecordIo(), channel, {ip, port, mask, ipServer, gateway}, TTextCut::KeepNul);
}

bool THikNetDVR::GetNetConfig(uint8_t channel, std::string& ip, uint16_t& port, std::string& mask,
                              std::string& ipServer, std::string& gateway) {
  return hik::GetNet(RecordIo(), channel, ip, port, mask, ipServer, gateway);
}

int THikNetDVR::SetVideoColor(uint8_t channel, int brightness, int contrast, int saturation, int hue) {
  // The values are matched by position and are all plain ints, so the compiler would not notice
  // two of them swapped.
  return hik::SetColour(RecordIo(), channel, {brightness, contrast, saturation, hue});
}

bool THikNetDVR::GetVideoColor(uint8_t channel, int& brightness, int& contrast, int& saturation, int& hue) {
  return hik::GetColour(RecordIo(), channel, brightness, contrast, saturation, hue);
}

int THikNetDVR::SetCompression(uint8_t channel, int quality, int streamType, int resolution, int frameRate,
                               int bitrateType, int bitrate) {
  return hik::SetCompression(RecordIo(), channel, {quality, streamType, resolution, frameRate, bitrateType, bitrate});
}

bool THikNetDVR::GetCompression(uint8_t channel, int& quality, int& streamType, int& resolution, int& frameRate,
                                int& bitrateType, int& bitrate) {
  return hik::GetCompression(RecordIo(), channel, quality, streamType, resolution, frameRate, bitrateType, bitrate);
}

}  // namespace scoutel
