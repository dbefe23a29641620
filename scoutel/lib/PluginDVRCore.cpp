/*
 * Runs a recorder session through the functions of a plug-in library, with one TMakePolicy row
 * deciding wherever the makes differ. StartPlugin has to bind and start the library before a
 * session uses it, and CleanupPlugin ends that. SetActive leads to Login, which builds the
 * channels, or to Logout, which closes the streams before the login they hang on. OpenChannel
 * records each stream and registers a sub channel, through which the plug-in's callback hands data
 * back to the session. LoggedIn, Active and the login handles are shared by nearly every
 * operation, and the policy's gates test the first two. Picture, text and network settings go
 * through Config().
 */
#include "scoutel/lib/PluginDVRCore.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>

#include "compat/bytes.h"
#include "compat/codepage.h"
#include "plugins/session/HikRecords.h"
#include "plugins/session/PluginConfig.h"
#include "scoutel/KvzGlobal.h"
#include "sdk/encoder/encoder.h"

namespace scoutel {
namespace records = corvel::session::plugin;
namespace {

// The clock record is six 32-bit fields, 6 x 4 = 24 bytes, which SetTime fills from year to
// second.
constexpr int kClockCommand = 8, kClockRecord = 24;
constexpr int kBlockCommand = 0, kBlockBytes = 5252;
constexpr int kRecordStateBytes = 65;
constexpr int kNameChars = 32;
constexpr uint32_t kStreamClosed = 0x80000004u;
constexpr int kWorkStateBytes = 256;
// These six bytes open every talk frame that has a header. Two more follow with the coded length
// in little-endian order, so the payload starts at offset 8.
constexpr uint8_t kTalkHeader[6] = {0x00, 0x00, 0x01, 0xF0, 0x0E, 0x02};
// TDateTime counts days, so 15 seconds are written as a fraction of the 86400 in a day.
constexpr double kTalkIdleDays = 15.0 / 86400.0;

// Receives what the plug-in delivers for a stream. The user value is the TSubChannel that
// RegisterCallback passed, so the sub channel has to live as long as the registration. Data that
// arrives while LoggedIn is false is dropped.
void COMPAT_STDCALL OnPluginStreamData(LONG, LONG type, const BYTE* buffer, LONG size, intptr_t user) {
  auto* sub = reinterpret_cast<TSubChannel*>(user);
  if (!sub || !buffer || size < 0) return;
  TDVRChannel* channel = sub->Owner;
  auto* session = static_cast<TPluginDVR*>(channel->Owner);
  if (!session || !session->LoggedIn) return;
  const TMakePolicy& policy = session->Policy;
  // A header kind is stored with the sub channel and announced, never passed on as data. As type
  // must not be negative, a negative HeaderKind or HeaderKind2 matches nothing.
  if (type >= 0 && (type == policy.HeaderKind || type == policy.HeaderKind2)) {
    channel->SetStreamHeader(buffer, size, sub->Index);
    if (session->OnStreamHeader) session->OnStreamHeader(session);
    return;
  }
  // DataKinds has one bit for each kind. With bits 1 and 2 set it is 6: kind 2 gives 6 >> 2 = 1
  // and passes, kind 0 gives an even number and is dropped. Kinds of 32 and above are excluded
  // first because shifting a 32-bit value that far is undefined.
  const bool data = policy.OtherKindsData || (type >= 0 && type < 32 && ((policy.DataKinds >> type) & 1u) != 0);
  if (!data) return;
  if (session->OnData) session->OnData(session, channel, sub->Index, buffer, size);
  // The callback was registered with the sub channel GetSubChannel gave (sub streams 0 and 1), so
  // the stamp goes to it directly. Nothing orders other data by it: a relaxed store.
  sub->LastData.store(compat::Now(), std::memory_order_relaxed);
  if (channel->OnData) channel->OnData(session, channel, sub->Index, buffer, size);
}

// Takes the device's side of a talk. Only kind 1 with a handler set goes further, and only that
// renews LastVoiceReceived, which IsTimedOut reads.
LONG COMPAT_STDCALL OnPluginVoiceData(LONG, const BYTE* buffer, LONG size, LONG kind, intptr_t user) {
  auto* session = reinterpret_cast<TPluginDVR*>(user);
  if (!session || kind != 1 || !session->OnVoiceData || !buffer || size < 0) return 0;
  session->LastVoiceReceived = compat::Now();
  switch (session->Policy.Talk) {
    case TTalkForm::RawPcm: {
      // The plug-in's bytes as they came, in a buffer the 16-bit samples may be read from.
      std::vector<int16_t> pcm((static_cast<size_t>(size) + 1) / 2);
      // The sample count is rounded up so that an odd size fits: 5 bytes get 3 samples, the last
      // one half filled and its other byte zero. The handler is still told 5 bytes.
      if (size > 0) std::memcpy(pcm.data(), buffer, static_cast<size_t>(size));
      session->OnVoiceData(session, pcm.data(), static_cast<int>(size));
      return 0;
    }
    // The handler is called all the same, with a null buffer and 0 bytes, so it must accept null.
    case TTalkForm::HeaderOnly:
    case TTalkForm::None:
      // No codec: the device's bytes are not passed on.
      session->OnVoiceData(session, nullptr, 0);
      return 0;
    case TTalkForm::ALaw:
      break;
  }
  // The device decides how much comes at once: decoded piece by piece into a buffer of fixed size.
  int16_t pcm[TPluginDVR::kDecodePiece + 1];
  // A-law turns each byte into one 16-bit sample, so a full piece fills kDecodePiece samples and
  // the buffer keeps one to spare. A piece that fails to decode gives 0 bytes and is skipped, and
  // the next one still goes out.
  for (LONG at = 0; at < size; at += TPluginDVR::kDecodePiece) {
    const int n = static_cast<int>(std::min<LONG>(TPluginDVR::kDecodePiece, size - at));
    const int bytes = TPluginVoiceCore::Decode(buffer + at, n, reinterpret_cast<uint8_t*>(pcm), sizeof pcm);
    if (bytes > 0) session->OnVoiceData(session, pcm, bytes);
  }
  return 0;
}

}  // namespace

// --- class operations ---

bool StartPlugin(const TMakePolicy& policy, bool keepSdk) {
  // Starts a make's library, and returns false when it cannot be loaded. The notify window is made
  // once and kept, so a repeated start hands the plug-in the same handle. The plug-in is told of
  // the window before its own Startup runs.
  policy.Library->Bind();
  if (!policy.Library->Loaded()) return false;
  const TPluginEntries& api = policy.Library->Api();
  // A host that keeps its own state of the plug-in keeps its own window for the notices too.
  if (!keepSdk) {
    if (!*policy.NotifyWnd) *policy.NotifyWnd = std::make_unique<TfrmDVRNotifyWnd>();
    api.SetExceptMessage((*policy.NotifyWnd)->Handle(), WM_DVR_NOTIFY);
  }
  api.Startup(0, 0);
  return true;
}

// The plug-in was given the window's handle, so its Cleanup comes first and the window goes
// afterwards. The window is released even when the library is not loaded.
void CleanupPlugin(const TMakePolicy& policy) {
  if (policy.Library->Loaded()) policy.Library->Api().Cleanup();
  policy.NotifyWnd->reset();
}

int SetPluginAlarmCallback(const TMakePolicy& policy, void* callback, intptr_t user) {
  if (!policy.Library->Loaded()) return 0;
  return policy.Library->Api().SetAlarmCallback(reinterpret_cast<TPluginAlarmCallback>(callback), user);
}

// --- TPluginVoiceCore ---

int TPluginVoiceCore::Encode(const uint8_t* pcm, int pcmBytes, uint8_t* out, int outBytes) {
  // The length goes in as the room in the output and comes back as the bytes coded. A negative
  // result of the codec becomes 0, so callers test only for a positive count.
  int length = outBytes;
  return EncodeG711a(pcm, pcmBytes, out, &length) < 0 ? 0 : length;
}

int TPluginVoiceCore::Decode(const uint8_t* in, int inBytes, uint8_t* pcm, int pcmBytes) {
  int length = pcmBytes;
  return DecodeG711a(in, inBytes, pcm, &length) < 0 ? 0 : length;
}

// --- the session ---

TPluginDVR::TPluginDVR(const TMakePolicy& policy) : Policy(policy) {
  // Where the make treats 0 specially, the handle starts at -1. Under ZeroValid a starting 0 would
  // pass LoginValid as a real login.
  if (policy.LoginRule != TLoginRule::Positive) LoginHandle = -1;
}

// Shutdown has to run here, while the object is still a TPluginDVR: once the base destructor runs,
// virtual calls no longer reach this class.
TPluginDVR::~TPluginDVR() {
  Shutdown();
  ShutdownBase();
}

// Ends the session once; later calls return at the top. Streams are closed first, while Active
// still lets CloseChannel through. Destroying is set before SetActive, so that OnStateChange stays
// quiet unless the policy has EventWhileDestroying.
void TPluginDVR::Shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  CloseAllStreams();
  SubStreamCount = 0;
  Destroying = true;
  SetActive(false);
  // A second login left open would hold one of the device's few login places.
  LogoutSecond();
  // Logout leaves -1 in LoginHandle, so this runs only for a login that SetActive did not end.
  if (LoginHandle > 0) StopAlarm();
}

bool TPluginDVR::Passes(TGate gate) const {
  if (gate == TGate::LoggedIn) return LoggedIn;
  if (gate == TGate::Active) return Active;
  return true;  // TGate::None
}

// Under ZeroValid a login id of 0 is good and only negative ones fail; under the other rules 0
// fails too.
bool TPluginDVR::LoginValid(int32_t handle) const {
  return Policy.LoginRule == TLoginRule::ZeroValid ? handle >= 0 : handle > 0;
}

bool TPluginDVR::StreamValid(int32_t handle) const {
  return Policy.StreamZeroValid ? handle >= 0 : handle > 0;
}

int TPluginDVR::GetLastError() {
  return Api().GetLastError();
}

int TPluginDVR::GetSDKVersion() {
  return Api().GetSDKVersion();
}

// Logs in or out and reports the change. With BusyGuard, a call made while another is running
// returns at once and fires nothing. busy_ is cleared before OnStateChange, so that handler may
// call SetActive again.
void TPluginDVR::SetActive(bool on) {
  if (Policy.BusyGuard && busy_.exchange(true)) return;  // a SetActive runs already (from its events)
  bool changed = false;
  auto run = [&] {
    if (on == Active) return;
    changed = true;
    // The Plain form changes Active before the work. On the way down, operations gated by Active
    // are then already refused inside Logout. The AfterLogin form keeps Active until Logout has
    // returned, so StopAlarm and CloseChannel still pass their gates there.
    if (Policy.ActiveForm == TActiveForm::Plain) Active = on;
    if (on) {
      Active = Login(Host, UserName, Password, Port);
      if (Active) ConnectTime = compat::Now();
    } else {
      Logout();
      Active = false;
    }
  };
  // Under the lock, Fire only collects the events raised by this thread. They are swapped out and
  // fired after the lock is released, so an owner's handler may call back into SetActive without
  // waiting for a lock its own thread holds.
  if (Policy.ActiveLocked) {
    std::vector<const TNotifyEvent*> events;
    {
      std::lock_guard g(active_lock_);
      active_thread_ = std::this_thread::get_id();
      run();
      active_thread_ = std::thread::id();
      events.swap(deferred_);
    }
    for (const TNotifyEvent* event : events) Fire(*event);
  } else {
    run();
  }
  if (Policy.BusyGuard) busy_ = false;
  // With EventWhenSame a second SetActive(true) fires again although nothing changed; without it
  // only the first one does.
  if ((changed || Policy.EventWhenSame) && (!Destroying || Policy.EventWhileDestroying) && OnStateChange)
    OnStateChange(this);
}

// One silent direction is enough: a talk that still receives but has sent nothing for more than 15
// seconds counts as timed out.
bool TPluginDVR::IsTimedOut() {
  const compat::TDateTime now = compat::Now();
  return now - LastVoiceSent > kTalkIdleDays || now - LastVoiceReceived > kTalkIdleDays;
}

// Reads one channel's name, from the channel record (32 bytes at offset 4) or from GetChannelName.
// An empty optional means the read failed, which RefreshChannelNames tells apart from an empty
// name. A chars of 0 or less stands for the policy's NameChars, and the Config3 source does not
// use chars.
std::optional<std::string> TPluginDVR::ReadName(int index, int chars) {
  if (Policy.Names == TNameSource::Config3) {
    // On the stack: a Get reads every channel's name in a library loaded for that one call.
    uint8_t record[records::kChannelRecord + 1] = {};
    LONG length = records::kChannelRecord;
    if (!Api().GetDVRConfig(LoginHandle, records::kChannelCommand, index, record, &length)) return std::nullopt;
    return corvel::session::hik::RecordText(record + 4, kNameChars);
  }
  const int buffer = Policy.NameBuffer;
  std::vector<uint8_t> record(static_cast<size_t>(buffer) + 1, 0);
  LONG length = buffer;
  if (!Api().GetChannelName ||
      !Api().GetChannelName(LoginHandle, index, reinterpret_cast<char*>(record.data()), &length))
    return std::nullopt;
  // The name ends at its first NUL, within the bytes the plug-in said it wrote and the buffer.
  const size_t written = static_cast<size_t>(std::clamp<LONG>(length, 0, buffer));
  // With NameBuffer 260 and NameChars 32, a name of 50 bytes is cut to 32 at login, while a
  // refresh that passes 260 keeps all 50.
  return corvel::session::hik::RecordText(
      record.data(), std::min<size_t>(written, static_cast<size_t>(chars > 0 ? chars : Policy.NameChars)));
}

// Logs in and, the first time, builds the channel list. Text goes to the plug-in in GB2312.
// LoggedIn and Active both take the result at the end, whichever way the attempt went.
bool TPluginDVR::Login(const std::string& host, const std::string& user, const std::string& password, uint16_t port) {
  std::string address = host;
  if (HostIsName) address = ResolveHostIP(host);
  bool ok = false;
  if (!address.empty()) {
    // Zero-filled: its connection-mode byte asks for a plain direct login.
    TPluginDeviceInfo info{};
    const LONG id = Api().Login(address.c_str(), compat::Utf8ToGb2312(user).c_str(),
                                compat::Utf8ToGb2312(password).c_str(), port, &info);
    // Under ZeroAsNone an id of 0 becomes -1, the value Logout takes as no login.
    LoginHandle = Policy.LoginRule == TLoginRule::ZeroAsNone && id == 0 ? -1 : id;
    ok = LoginValid(LoginHandle);
    if (ok) {
      const uint8_t previous = ChannelCount;
      ChannelCount = info.ChannelCount;
      AlarmOutCount = info.AlarmOutCount;
      AlarmInCount = info.AlarmInCount;
      DeviceType = info.DeviceType;
      // Channels are built only when there were none. A later login keeps the existing objects and
      // what their owners attached to them, and only the counts are renewed.
      if (previous == 0) {
        const uint8_t count = ChannelCount;
        ClearChannels();
        ChannelCount = count;
        for (int i = 0; i < ChannelCount; ++i) {
          auto channel = std::make_unique<TDVRChannel>(i, this);
          // ReadName calls the plug-in directly. GetDVRConfig would refuse here, since LoggedIn is
          // set only at the end of a first login.
          channel->SetName(ReadName(i).value_or(std::string()));
          AppendChannel(std::move(channel));
        }
        ChannelsRebuilt();
      }
      // Called straight from here, the handler runs before LoggedIn takes the result below. When
      // SetActive holds its lock, Fire puts the event off until the login is complete.
      Fire(OnLogin);
    }
  } else {
    // A name that does not resolve: nothing is connected to.
    LoginHandle = Policy.LoginRule == TLoginRule::Positive ? 0 : -1;
  }
  LoggedIn = ok;
  Active = ok;
  return ok;
}

// The handle is taken and zeroed in one step under the lock, so two callers cannot both log it
// out. The plug-in's Logout runs after the lock is released.
void TPluginDVR::LogoutSecond() {
  int32_t sub = 0;
  {
    std::lock_guard g(sub_login_lock_);  // not while an open on the second login runs
    sub = SubLoginHandle.exchange(0);
  }
  if (sub > 0) Api().Logout(sub);
}

// Runs an event at once, unless this thread is inside the locked part of SetActive, which then
// fires it later. The queue holds pointers, so the event must be a member that lasts, not a
// temporary.
void TPluginDVR::Fire(const TNotifyEvent& event) {
  if (!event) return;
  if (active_thread_ == std::this_thread::get_id()) {
    deferred_.push_back(&event);  // this thread holds active_lock_
    return;
  }
  event(this);
}

// The order matters: alarm and streams are ended while the login they belong to is still valid.
// LoggedIn falls before the plug-in's Logout, so data still arriving is dropped by the callback.
// With neither a first nor a second login nothing is called and no event fires.
int TPluginDVR::Logout() {
  if (LoginHandle == -1 && SubLoginHandle == 0) return 0;
  StopAlarm();
  AlarmArmed = false;
  CloseAllStreams(true);
  ClearStreams();
  SubStreamCount = 0;
  if (!Policy.LogoutKeepsLoggedIn) LoggedIn = false;
  LogoutSecond();
  const int result = Api().Logout(LoginHandle);
  LoginHandle = -1;
  Fire(OnLogout);
  return result;
}

// Closes the open streams in the way the policy asks. ReleaseOnly skips the plug-in's close only
// when logout is true; otherwise its streams are closed one by one like the others.
void TPluginDVR::CloseAllStreams(bool logout) {
  for (const TStreamHandleRec& rec : StreamsLastFirst()) {
    if (rec.Handle == -1) continue;
    if (Policy.CloseAll == TCloseAllForm::ReleaseOnly && logout) {
      // The plug-in's Logout ends its streams; the sub channel forgets its own.
      if (TDVRChannel* channel = GetChannel(rec.Channel)) channel->CloseSubStream(rec.Sub);
      MarkStreamClosed(rec.Handle);
      continue;
    }
    if (Policy.CloseAll == TCloseAllForm::MarkFirst) MarkStreamClosed(rec.Handle);
    CloseChannel(rec.Handle);
  }
  if (Policy.ForgetHeaders)
    for (int i = 0; i < ChannelCount; ++i)
      if (TDVRChannel* channel = GetChannel(i)) channel->CloseAllSubStreams();
}

TPluginDataCallback TPluginDVR::StreamCallback() const {
  return &OnPluginStreamData;
}

// The target is a login id or a stream handle, depending on the policy's CallbackOn. Without a
// channel object or with UseDataCallback off, a null callback is registered, which also replaces
// one that an earlier open left on the same login.
void TPluginDVR::RegisterCallback(int32_t target, uint8_t channel, uint8_t sub) {
  TDVRChannel* object = GetChannel(channel);
  if (UseDataCallback && object)
    Api().SetDataCallback(target, StreamCallback(), reinterpret_cast<intptr_t>(object->GetSubChannel(sub)));
  else
    Api().SetDataCallback(target, nullptr, 0);
}

// Opens a stream and returns its handle, or a failure value. Any sub above 1 is treated as 1. If
// the second login cannot be made, handle stays 0 and the call ends as a failed open.
int TPluginDVR::OpenChannel(uint8_t channel, uint8_t, uint8_t sub, HWND window) {
  if (!Passes(Policy.OpenGate)) return -1;
  sub = std::min<uint8_t>(sub, 1);
  const auto wnd = reinterpret_cast<intptr_t>(window);
  LONG handle = 0;
  auto open = [&](int32_t login, uint8_t stream) {
    if (Policy.CallbackOn == TCallbackOn::LoginBeforeOpen) RegisterCallback(login, channel, sub);
    handle = Api().OpenChannel(login, channel, 0, stream, wnd, 0);
    if (Policy.CallbackOn == TCallbackOn::LoginAfterOpen) RegisterCallback(login, channel, sub);
  };
  if (sub == 1 && Policy.SubLogin) {
    // One second login for all sub streams: made and used under its lock, which no owner's code
    // runs under (the plug-in's calls only).
    std::lock_guard g(sub_login_lock_);
    if (SubLoginHandle == 0) {
      const std::string host = HostIsName ? ResolveHostIP(Host) : Host;
      if (!host.empty())
        SubLoginHandle = Api().Login(host.c_str(), compat::Utf8ToGb2312(UserName).c_str(),
                                     compat::Utf8ToGb2312(Password).c_str(), Port, nullptr);
    }
    if (SubLoginHandle >= 1) {
      open(SubLoginHandle, 1);
      if (handle > 0) ++SubStreamCount;
    }
  } else {
    open(LoginHandle, sub);
  }
  if (!StreamValid(handle)) return Policy.StreamZeroValid ? handle : -1;
  TDVRChannel* object = GetChannel(channel);
  // A fixed header is stored before the stream's own callback is registered, so a make with
  // CallbackOn::Stream has it in place when the first data comes.
  if (object && Policy.StreamHeader)
    object->SetStreamHeader(Policy.StreamHeader, static_cast<int>(std::strlen(Policy.StreamHeader)), sub);
  if (Policy.CallbackOn == TCallbackOn::Stream) RegisterCallback(handle, channel, sub);
  AddStream({channel, sub, handle});
  return handle;
}

bool TPluginDVR::SetDrawCallback(void* callback, intptr_t user) {
  DrawCallback = callback;
  DrawUser = user;
  return true;
}

// Closes one stream and, with it, perhaps the second login. The callback is cleared before the
// close, and a refused gate or an invalid handle gives 0 without a call.
int TPluginDVR::CloseChannel(int handle) {
  if (!Passes(Policy.CloseGate) || !StreamValid(handle)) return 0;
  // No callback of the stream runs once the plug-in's close returns.
  Api().SetDataCallback(handle, nullptr, 0);
  const int result = Api().CloseChannel(handle);
  if (!result) {
    const int error = GetLastError();
    DebugError("Plugin CloseChannel:" + DecimalText(error));
    // GetLastError is signed, so this code arrives as -2147483644 and is compared as unsigned. A
    // stream the plug-in reports this way counts as closed, and the caller gets 1.
    return static_cast<uint32_t>(error) == kStreamClosed ? 1 : result;
  }
  if (RemoveStreamHandle(handle) == 1 && Policy.SubLogin) {
    // The second login ends with its last stream: of two open, the first close leaves 1 and the
    // second leaves 0. Logout and Shutdown reset the count on their own, so a late close could
    // take it below 0 and is held at 0.
    int32_t left = --SubStreamCount;
    if (left < 0) {
      SubStreamCount = 0;
      left = 0;
    }
    if (left == 0) LogoutSecond();
  }
  return result;
}

void TPluginDVR::MakeIFrame(uint8_t channel, uint8_t sub) {
  if (Passes(Policy.IFrameGate)) Api().MakeIFrame(LoginHandle, channel, sub != 0 ? 1 : 0);
}

int TPluginDVR::PtzCommand(uint8_t code) const {
  if (Policy.Ptz != TPtzRule::Table) return code;
  return ptzcodes::MapCommand(*Policy.PtzTable, code, 255);
}

// Adapts a speed or a preset number to the make. Preset numbers are never scaled, in any rule.
int TPluginDVR::PtzValue(uint8_t code, uint16_t value) const {
  const bool preset = ptzcodes::IsPresetCode(code);
  switch (Policy.Ptz) {
    case TPtzRule::Table:
      return preset ? value : ptzcodes::ScaledSpeed(value, Policy.PtzScale);
    case TPtzRule::Scaled:
      return preset ? value : ptzcodes::ScaledSpeed(value, 63);
    case TPtzRule::ScaledNoMinimum:
      // Preset numbers are numbers, not speeds: scaling them would send the camera elsewhere.
      return preset ? value : ptzcodes::RoundedSpeed(value, 63);
    // A speed of 0 is raised to 1 and 5 stays 5, while preset 0 is sent as 0.
    case TPtzRule::Unscaled:
      return preset || value != 0 ? value : 1;
    case TPtzRule::PresetsPlusOne:
      // Preset 4 is sent as 5; speeds follow the same minimum of 1 as Unscaled.
      return preset ? value + 1 : (value != 0 ? value : 1);
    case TPtzRule::Unchanged:
      break;
  }
  return value;
}

int TPluginDVR::Ptz(bool stop, uint8_t channel, uint8_t code, uint16_t value) {
  if (!LoggedIn) return 0;
  // The tables' makes map and scale their stop commands too; the others send them as given.
  if (stop && Policy.Ptz != TPtzRule::Table) return Api().PTZStopControl(LoginHandle, channel, code, value);
  const auto entry = stop ? Api().PTZStopControl : Api().PTZControl;
  return entry(LoginHandle, channel, PtzCommand(code), PtzValue(code, value));
}

int TPluginDVR::PTZControl(uint8_t channel, uint8_t code, uint16_t value) {
  return Ptz(false, channel, code, value);
}

int TPluginDVR::PTZStopControl(uint8_t channel, uint8_t code, uint16_t value) {
  return Ptz(true, channel, code, value);
}

// Makes without PtzEx use the base class. Four values are required and further ones are ignored.
// The cast keeps the bits, so -1 is sent as 65535.
bool TPluginDVR::PTZControlEx(uint8_t channel, int command, std::span<const int16_t> values) {
  if (!Policy.PtzEx) return TNetDVRBase::PTZControlEx(channel, command, values);
  if (!LoggedIn || values.size() < 4 || !Api().PTZControlEx) return false;
  return Api().PTZControlEx(LoginHandle, channel, command, static_cast<uint16_t>(values[0]),
                            static_cast<uint16_t>(values[1]), static_cast<uint16_t>(values[2]),
                            static_cast<uint16_t>(values[3])) != 0;
}

int TPluginDVR::SetVideoParam(uint8_t channel, const TPluginVideoParam* parameters, int size) {
  if (!Api().SetVideoParam) return -1;
  return Api().SetVideoParam(LoginHandle, channel, parameters, size);
}

// Hands the current TalkHandle to StartTalk and keeps the handle it returns, started or not. The
// send stamp is reset only when a new talk began.
bool TPluginDVR::VoiceComStart() {
  const auto started =
      records::StartTalk(records::EntriesOf(Api()), LoggedIn, LoginHandle, TalkHandle,
                         reinterpret_cast<void*>(&OnPluginVoiceData), reinterpret_cast<intptr_t>(this));
  if (started.Started) LastVoiceSent = 0;
  TalkHandle = started.Handle;
  return TalkHandle > 0;
}

void TPluginDVR::VoiceComStop() {
  if (TalkHandle > 0) Api().VoiceComStop(TalkHandle);
  TalkHandle = 0;
  LastVoiceSent = 0;
}

// Sends PCM to the device in the make's form and returns the plug-in's last result. 0 means no
// talk is open, there was nothing to send, or coding failed.
int TPluginDVR::SetVoiceComData(const void* pcm, int bytes) {
  if (TalkHandle <= 0) return 0;
  switch (Policy.Talk) {
    case TTalkForm::None:
      // Nothing is sent, and nothing reports that it was.
      return 0;
    case TTalkForm::RawPcm: {
      if (!pcm || bytes <= 0) return 0;
      const int result = Api().SetVoiceComData(TalkHandle, static_cast<const BYTE*>(pcm), bytes);
      LastVoiceSent = compat::Now();
      return result;
    }
    case TTalkForm::HeaderOnly: {
      // Eight bytes go out, the header and a zero length, whatever PCM the caller gave.
      uint8_t frame[8] = {};
      std::memcpy(frame, kTalkHeader, sizeof kTalkHeader);
      const int result = Api().SetVoiceComData(TalkHandle, frame, sizeof frame);
      LastVoiceSent = compat::Now();
      return result;
    }
    case TTalkForm::ALaw:
      break;
  }
  if (!pcm || bytes < 2) return 0;
  // A frame carries at most kTalkPayload coded bytes: longer PCM leaves in several frames.
  const auto* in = static_cast<const uint8_t*>(pcm);
  uint8_t frame[8 + kTalkPayload];
  std::memcpy(frame, kTalkHeader, sizeof kTalkHeader);
  int result = 0;
  // Two PCM bytes become one coded byte, so each step takes 2 x kTalkPayload bytes and the code
  // fits the frame. The mask drops an odd last byte: with 3 bytes left, 2 are coded into 1.
  // Sending stops at the first frame the plug-in refuses.
  for (int at = 0; at + 1 < bytes; at += 2 * kTalkPayload) {
    const int chunk = std::min(bytes - at, 2 * kTalkPayload) & ~1;
    const int coded = TPluginVoiceCore::Encode(in + at, chunk, frame + 8, kTalkPayload);
    if (coded <= 0) return 0;
    compat::StoreLE16(frame + 6, static_cast<uint16_t>(coded));
    result = Api().SetVoiceComData(TalkHandle, frame, coded + 8);
    LastVoiceSent = compat::Now();
    if (!result) break;
  }
  return result;
}

int TPluginDVR::DeviceControl(uint8_t mode) {
  if (!Passes(Policy.ControlGate) || mode > 1) return 0;
  return Api().DeviceControl(LoginHandle, mode, 0);
}

// The plug-in takes the states of all channels at once, so they are read, one is changed and all
// are written back. With "0100" from the device, setting channel 2 to '1' writes "0110", and
// channel 4 is refused.
int TPluginDVR::SetRecordChar(uint8_t channel, char state) {
  if (!Passes(Policy.RecordGate)) return 0;
  char record[kRecordStateBytes + 1] = {};
  LONG length = kRecordStateBytes;
  if (!Api().QueryRecord(LoginHandle, record, &length)) return 0;
  // The device's answer decides how many places there are: a channel past them is refused.
  if (channel >= std::min<LONG>(length, kRecordStateBytes)) return 0;
  record[channel] = state;
  return Api().SetupRecord(LoginHandle, record, length);
}

int TPluginDVR::StartDeviceRecord(uint8_t channel, int mode) {
  // Only the first digit of the mode is used: 2 gives '2', 12 gives '1'.
  return SetRecordChar(channel, Policy.RecordAlwaysOne ? '1' : DecimalText(mode)[0]);
}

int TPluginDVR::StopDeviceRecord(uint8_t channel) {
  return SetRecordChar(channel, '0');
}

// Turns the record states of the first 16 channels into bits: "1010" sets bits 0 and 2, so mask is
// 5. Only the low byte of the result tells success. Without WorkStateFromRecords the mask is left
// untouched.
int TPluginDVR::GetWorkState(int& mask) {
  if (!Policy.WorkStateFromRecords) return 0;
  char state[kWorkStateBytes + 1] = {};
  LONG length = kWorkStateBytes;
  const int result = Api().QueryRecord(LoginHandle, state, &length);
  mask = 0;
  if ((result & 0xFF) == 0) return result;
  const LONG places = std::clamp<LONG>(length, 0, kWorkStateBytes);
  for (int i = 0; i < 16 && i < places; ++i)
    if (state[i] == '1') mask |= 1 << i;
  return result;
}

// With no alarm gate the login handle itself is tested, and must be at least 1. An alarm channel
// that may still be open is stopped first, then a new one is started with this session as its user
// value.
int TPluginDVR::StartAlarm() {
  if (Policy.AlarmGate != TGate::None && !Passes(Policy.AlarmGate)) return 0;
  AlarmHandle = -1;
  if (Policy.AlarmGate == TGate::None && LoginHandle < 1) return 0;
  Api().StopAlarm(LoginHandle);
  const int result = Api().StartAlarm(LoginHandle, 0, reinterpret_cast<intptr_t>(this));
  AlarmArmed = (result & 0xFF) != 0;
  return result;
}

int TPluginDVR::StopAlarm() {
  if (!Passes(Policy.AlarmGate)) return 0;
  const int result = Api().StopAlarm(LoginHandle);
  if (result) AlarmArmed = false;
  return result;
}

// Sets the device clock in one of three forms. The last writes six little-endian 32-bit numbers,
// so the year 2000 becomes D0 07 00 00; weekday and milliseconds are not sent.
int TPluginDVR::SetTime(const SYSTEMTIME& time) {
  if (Policy.Time == TTimeForm::SetTimer) {
    if (!LoggedIn) return 0;
    SYSTEMTIME copy = time;
    return Api().SetTimer(LoginHandle, &copy, sizeof copy);
  }
  if (Policy.Time == TTimeForm::Config8SystemTime) {
    SYSTEMTIME copy = time;
    return SetDVRConfig(0, kClockCommand, &copy, sizeof copy) ? 1 : 0;
  }
  uint8_t record[kClockRecord];
  const uint32_t values[6] = {time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond};
  for (int i = 0; i < 6; ++i) compat::StoreLE32(record + 4 * i, values[i]);
  return SetDVRConfig(0, kClockCommand, record, kClockRecord) ? 1 : 0;
}

// Returns true only when every channel's name was read. Names read before or after a failed one
// are kept.
bool TPluginDVR::RefreshChannelNames() {
  if (Policy.Names == TNameSource::GetChannelName && !Api().GetChannelName) return false;
  int count = 0;
  for (int i = 0; i < ChannelCount; ++i) {
    TDVRChannel* channel = GetChannel(i);
    if (!channel) continue;
    // A name that cannot be read stays as it was.
    const auto name = ReadName(i, Policy.RefreshChars);
    if (!name) continue;
    channel->SetName(*name);
    ++count;
  }
  return count == ChannelCount;
}

// Command 0 takes a block of fixed length: 100 bytes from the caller are followed by 5152 zeros,
// and anything beyond 5252 is cut. Makes with TConfigForm::Answered refuse it, while other
// commands pass with the caller's size.
bool TPluginDVR::SetDVRConfig(int channel, int command, void* buffer, int size) {
  if (!LoggedIn || !buffer || size < 0) return false;
  if (command != kBlockCommand) return Api().SetDVRConfig(LoginHandle, command, channel, buffer, size) != 0;
  if (Policy.Config == TConfigForm::Answered) return false;
  std::vector<uint8_t> block(kBlockBytes, 0);
  std::memcpy(block.data(), buffer, static_cast<size_t>(std::min(size, kBlockBytes)));
  return Api().SetDVRConfig(LoginHandle, kBlockCommand, channel, block.data(), kBlockBytes) != 0;
}

// Returns the number of bytes read, or -1 on failure. The plug-in's length is held within the
// caller's size, so the result can be used as a bound on the buffer.
int TPluginDVR::GetDVRConfig(int channel, int command, void* buffer, int size) {
  if (!LoggedIn || command == kBlockCommand || !buffer || size < 0) return -1;
  LONG length = size;
  if ((Api().GetDVRConfig(LoginHandle, command, channel, buffer, &length) & 0xFF) == 0) return -1;
  return std::clamp<int>(length, 0, size);
}

// SearchInit must exist and succeed before the rest; SearchOpen is skipped when absent. What is
// opened here stays open until SearchClose.
int TPluginDVR::SearchDevice(int timeoutMs, TSearchResult* buffer, int& count) {
  if (!Policy.Searches) return 0;
  if (!Api().SearchInit || Api().SearchInit() <= 0) return -1;
  if (Api().SearchOpen) Api().SearchOpen(0, timeoutMs);
  if (!Api().SearchGetIPData) return -1;
  LONG bytes = count;
  return Api().SearchGetIPData(0, buffer, &bytes);
}

int TPluginDVR::SearchClose() {
  if (!Policy.Searches) return 0;
  if (!Api().SearchClose) return -1;
  Api().SearchClose(0);
  return Api().SearchDeInit ? Api().SearchDeInit(0) : -1;
}

int TPluginDVR::SetDevice(int index, const std::string& user, const std::string& password, TSearchResult* record) {
  if (!Policy.Searches) return 0;
  if (!Api().SearchSetIPData) return -1;
  return Api().SearchSetIPData(0, index, user.c_str(), password.c_str(), record);
}

// Built anew for each operation, so it works with the login of that moment. Its two functions hold
// this and must not outlive the session; by going through GetDVRConfig and SetDVRConfig they keep
// those methods' checks.
records::TPluginConfig TPluginDVR::Config() {
  const records::TColourRecord colour = Policy.Colour == TColourForm::Record4097   ? records::TColourRecord::Record4097
                                        : Policy.Colour == TColourForm::Record1008 ? records::TColourRecord::Record1008
                                                                                   : records::TColourRecord::Records;
  return {{[this](int c, int command, void* r, int size) { return GetDVRConfig(c, command, r, size); },
           [this](int c, int command, void* r, int size) { return SetDVRConfig(c, command, r, size) ? 1 : 0; },
           records::EntriesOf(Api()), LoginHandle, LoggedIn},
          records::kDiscoveryRules,
          {Policy.Config == TConfigForm::Answered, colour}};
}

int TPluginDVR::SetShowString(uint8_t channel, std::span<const TShowText> texts, int count) {
  return Config().SetShowString(channel, records::ShowEntriesOf(texts, count));
}

bool TPluginDVR::GetShowString(uint8_t channel, std::span<TShowText> texts, int& count) {
  return Config().GetShowString(channel, count, [&](std::vector<records::TShowEntry>& read) {
    // Copies no more entries than the caller has room for: 8 read into a span of 4 gives 4, and
    // that number is returned.
    const size_t n = std::min(read.size(), texts.size());
    for (size_t i = 0; i < n; ++i) texts[i] = TShowText{1, std::move(read[i].Text), read[i].X, read[i].Y};
    return static_cast<int>(n);
  });
}

bool TPluginDVR::GetCompression(uint8_t channel, int& quality, int& streamType, int& resolution, int& frameRate,
                                int& bitrateType, int& bitrate) {
  return Config().GetCompression(channel, quality, streamType, resolution, frameRate, bitrateType, bitrate);
}

// The two unnamed values stand where GetOSD returns type and week; they are ignored when setting.
int TPluginDVR::SetOSD(uint8_t channel, int show, int x, int y, int, int attributes, int) {
  return Config().SetOsd(channel, {show, x, y, attributes});
}

bool TPluginDVR::GetNetConfig(uint8_t channel, std::string& ip, uint16_t& port, std::string& mask,
                              std::string& ipServer, std::string& gateway) {
  return Config().GetNet(channel, ip, port, mask, ipServer, gateway);
}

int TPluginDVR::SetVideoColor(uint8_t channel, int brightness, int contrast, int saturation, int hue) {
  return Config().SetColour(channel, {brightness, contrast, saturation, hue});
}

bool TPluginDVR::GetOSD(uint8_t channel, int& show, int& x, int& y, int& type, int& attributes, int& week) {
  return Config().GetOsd(channel, show, x, y, type, attributes, week);
}

int TPluginDVR::SetCompression(uint8_t channel, int quality, int streamType, int resolution, int frameRate,
                               int bitrateType, int bitrate) {
  return Config().SetCompression(channel, {quality, streamType, resolution, frameRate, bitrateType, bitrate});
}

bool TPluginDVR::GetVideoColor(uint8_t channel, int& brightness, int& contrast, int& saturation, int& hue) {
  return Config().GetColour(channel, brightness, contrast, saturation, hue);
}

int TPluginDVR::SetNetConfig(uint8_t channel, const std::string& ip, uint16_t port, const std::string& mask,
                             const std::string& ipServer, const std::string& gateway) {
  // The gateway comes before the IP server here, the reverse of the parameters. Both are strings,
  // so the compiler would not notice a swap.
  return Config().SetNet(channel, {ip, port, mask, gateway, ipServer});
}

}  // namespace scoutel
