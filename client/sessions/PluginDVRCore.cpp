/*
 * Runs live sessions with a device through a plug-in's function table: login, channel streams,
 * camera control, talk, alarms and settings, with the make's row choosing between variants.
 * StartPlugin comes before any session and CleanupPlugin after the last. Stream blocks arrive in
 * StreamData with a sub channel as their user value, are filtered by kind, and go through
 * DeliverData to the session's and then the channel's handler. Lock serialises login, logout and
 * the opening and closing of streams; the methods ending in Locked expect it to be held already.
 * Settings calls build a short-lived Config object that works through GetDVRConfig and
 * SetDVRConfig.
 */
#include "client/sessions/PluginDVRCore.h"

#include <algorithm>
#include <cstring>

#include "client/base/PureAPI.h"
#include "client/sessions/DVRNofityWnd.h"
#include "compat/bytes.h"
#include "compat/codepage.h"
#include "compat/export_guard.h"
#include "plugins/session/PluginConfig.h"
#include "support/common/ComObjectAPI.h"

using pluginmakes::TGate;
namespace records = corvel::session::plugin;

namespace {

constexpr LONG kClosedAlready = static_cast<LONG>(0x80000004u);
constexpr int kRefreshNameBuffer = 260;
constexpr int kNameChars = 32, kNameOffset = 4;
constexpr int kRecordText = 65;
// Full size in bytes of the block that SetDVRConfig sends for command 0.
constexpr int kBigRecord = 5252;
constexpr int kClockCommand = 8, kClockRecord = 24;
constexpr int kStreamHeaderBytes = 16;
// The first six of a talk frame's eight leading bytes; the last two hold the coded length, low
// byte first.
constexpr uint8_t kTalkFrameHeader[6] = {0x00, 0x00, 0x01, 0xF0, 0x0E, 0x02};
// PCM bytes coded into one talk frame: the coded half fits the frame buffer below.
constexpr int kTalkPcmChunk = 4096;

std::string Gb(const std::string& utf8) {
  return compat::Utf8ToGb2312(utf8);
}

records::TColourRecord ColourRecord(pluginmakes::TColourForm form) {
  switch (form) {
    case pluginmakes::TColourForm::Record4097:
      return records::TColourRecord::Record4097;
    case pluginmakes::TColourForm::Config3And4:
      return records::TColourRecord::Records;
    case pluginmakes::TColourForm::Record84:
      break;
  }
  return records::TColourRecord::Record84;
}

// The plug-in's own stream header (HXVS, width, height) is stored on the sub channel with its
// size, after the width and height words, so a handler of the header sees them set.
void StoreHeader(TSubChannel* sub, const BYTE* buffer, LONG size) {
  // The reads below reach byte 11, so a shorter block must not get through.
  if (size < kStreamHeaderBytes) return;
  TDVRChannel* channel = sub->Owner;
  TNetDVRBase* session = channel->Session;
  if (!session->LoggedIn) return;
  compat::GuardBoundary("platform: a plug-in stream header's handler", [&] {
    sub->HeaderWord2 = static_cast<int32_t>(compat::LoadLE32(buffer + 4));  // width
    sub->HeaderWord1 = static_cast<int32_t>(compat::LoadLE32(buffer + 8));  // height
    channel->SetStreamHeader(buffer, size, sub->Index);
    if (session->OnStreamHeader) session->OnStreamHeader(session);
  });
}

// Data of the kinds the make's row lets pass goes on as it comes; the other kinds carry nothing
// the session plays. An empty block carries nothing either.
void COMPAT_STDCALL StreamData(LONG, LONG type, const BYTE* buffer, LONG size, intptr_t user) {
  // This is the raw pointer BindStream registered, so the sub channel must outlive the stream's
  // callback.
  auto* sub = reinterpret_cast<TSubChannel*>(user);
  if (!sub || !buffer || size <= 0) return;
  const pluginmakes::TPluginMake& row = static_cast<TPluginDVR*>(sub->Owner->Session)->Row;
  // Tested before the mask, so a header block never reaches the data handlers, even if its bit is
  // set in DataKinds.
  if (type == row.HeaderKind) {
    StoreHeader(sub, buffer, size);
    return;
  }
  // All bits set lets every type through, including negative ones and those above 31. Otherwise
  // bit n stands for type n: a mask of 6 passes types 1 and 2. The range check comes first because
  // shifting a 32-bit value by 32 or more is undefined.
  const bool passes = row.DataKinds == ~0u || (type >= 0 && type < 32 && (row.DataKinds >> type & 1u) != 0);
  if (passes) TPluginDVR::DeliverData(sub, buffer, size);
}

// Only blocks with flag 1 are decoded, and only while a voice handler is set. The user value is
// the session itself, so the talk must be stopped before the session goes; Shutdown does that.
LONG COMPAT_STDCALL TalkCallback(LONG, const BYTE* buffer, LONG size, LONG flag, intptr_t user) {
  auto* self = reinterpret_cast<TPluginDVR*>(user);
  if (!self || flag != 1 || !buffer || size <= 0 || !self->OnVoiceData) return 0;
  compat::GuardBoundary("platform: a plug-in talk callback", [&] {
    self->LastVoiceReceived = Now();
    self->VoiceCore->DecodeInPieces(buffer, size,
                                    [self](const void* pcm, int length) { self->OnVoiceData(self, pcm, length); });
  });
  return 0;
}

}  // namespace

// Cuts a GB2312 name to at most chars bytes without splitting a two-byte character, then converts
// it to UTF-8.
std::string TPluginDVR::NameText(const char* bytes, size_t length, size_t chars) {
  size_t n = std::min(strnlen(bytes, length), chars);
  if (n < strnlen(bytes, length)) {
    size_t high = 0;
    // Counts the unbroken run of high bytes before the cut. An odd run means the last one is half
    // a character: three two-byte characters cut at 5 give a run of 5, so n drops to 4. With one
    // ASCII letter in front the run is 4 and the cut stays at 5.
    for (size_t i = n; i > 0 && static_cast<uint8_t>(bytes[i - 1]) >= 0x80; --i) ++high;
    if (high % 2 == 1) --n;
  }
  return compat::Gb2312ToUtf8(std::string_view(bytes, n));
}

// The handlers run on the thread that delivers the block, the session's first. Both get the
// plug-in's own buffer, with no copy made here.
void TPluginDVR::DeliverData(TSubChannel* sub, const BYTE* buffer, LONG size) {
  if (!sub) return;
  TDVRChannel* channel = sub->Owner;
  TNetDVRBase* session = channel->Session;
  if (!session->LoggedIn) return;
  compat::GuardBoundary("platform: a plug-in stream's data handlers", [&] {
    if (session->OnData) session->OnData(session, channel, sub->Index, buffer, size);
    sub->LastData = Now();
    if (channel->OnData) channel->OnData(session, channel, sub->Index, buffer, size);
  });
}

// May be called again: the window is made once and kept, while Startup is sent each time. Without
// a user-interface dispatcher the plug-in still starts, only with no window for its messages.
bool TPluginDVR::StartPlugin(const pluginmakes::TPluginMake& row) {
  TPluginLibrary& library = row.Library();
  TfrmDVRNotifyWnd*& window = *row.NotifyWnd;
  library.Bind();
  if (!library.Loaded()) return false;
  if (!window) {
    if (compat::Dispatcher* d = NotifyDispatcher()) {
      window = new TfrmDVRNotifyWnd(*d);
    } else {
      DebugWarning(std::string("[QVT] ") + row.Name + " notify window not made: no user-interface dispatcher");
    }
  }
  library.Api().SetExceptMessage(window ? window->Handle() : nullptr, WM_DVR_NOTIFY);
  library.Api().Startup(0, 0);
  return true;
}

// The plug-in is told to forget the window before the window is deleted, so it is not left with a
// dead handle. The library itself stays loaded.
void TPluginDVR::CleanupPlugin(const pluginmakes::TPluginMake& row) {
  TPluginLibrary& library = row.Library();
  TfrmDVRNotifyWnd*& window = *row.NotifyWnd;
  if (library.Loaded()) {
    library.Api().SetExceptMessage(nullptr, 0);
    library.Api().Cleanup();
  }
  delete window;
  window = nullptr;
}

void TPluginDVR::SetPluginAlarmCallback(const pluginmakes::TPluginMake& row, TPluginAlarmCallback callback,
                                        intptr_t user) {
  if (row.Library().Loaded()) row.Library().Api().SetAlarmCallback(callback, user);
}

TPluginDVR::TPluginDVR(const pluginmakes::TPluginMake& MakeRow) : Row(MakeRow) {
  VoiceCore = std::make_unique<TVoiceCore>(TVoiceCore::TKind::Plugin);
  CreateFlag = 1;
  Vendor = Row.Vendor;
  SharedReadAllowed = !Row.SharedReadFollowsActive;
  if (Row.ZeroLoginAsNone) LoginHandle = -1;
}

TPluginDVR::~TPluginDVR() {
  Shutdown();
  Active = false;
  LoggedIn = false;
}

// The row names which condition guards an operation. The conditions differ in time: on a row with
// ActiveFirst, Active is already true while the login is still running. A gate value not listed
// stays shut.
bool TPluginDVR::Passes(TGate gate) const {
  switch (gate) {
    case TGate::None:
      return true;
    case TGate::LoggedIn:
      return LoggedIn;
    case TGate::Active:
      return Active;
    case TGate::LoginHandle:
      return LoginHandle > 0;
  }
  return false;
}

// Runs once; later calls return at once. Cruises and talk stop while the login still stands.
// Destroying is set before SetActive, which silences the state event on WhenChanged and EveryCall
// rows, though not on WhenAsked rows.
void TPluginDVR::Shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  StopCruises();
  VoiceComStop();
  Destroying = true;
  SetActive(false);
  SubStreamCount = 0;
}

int TPluginDVR::GetLastError() {
  return Api().GetLastError();
}
int TPluginDVR::GetSDKVersion() {
  return Api().GetSDKVersion();
}

// Logs in or out under Lock, then calls OnStateChange after the lock is released, so the handler
// does not run with it held.
void TPluginDVR::SetActive(bool Value) {
  const bool before = Active;
  bool asked = false;
  {
    std::lock_guard g(Lock);
    if (Value != Active) {
      asked = true;
      if (Row.ActiveFirst) Active = Value;
      if (Value) {
        Active = Login(Host, UserName, static_cast<uint16_t>(Port), Password);
        if (Active) ConnectTime = Now();
        if (Row.SharedReadFollowsActive) SharedReadAllowed = true;
      } else {
        if (Row.SharedReadFollowsActive) SharedReadAllowed = false;
        // Makes OpenChannel answer -1 before it tries for Lock, so other threads do not wait out
        // the logout only to be refused.
        Closing = true;
        LogoutLocked();
        Closing = false;
        Active = false;
      }
    }
  }
  bool event = false;
  // Take a first login that fails: WhenChanged stays silent as Active is false before and after,
  // WhenAsked reports it, and so does EveryCall, which also reports calls that asked for nothing
  // new.
  switch (Row.StateEvent) {
    case pluginmakes::TStateEvent::WhenChanged:
      event = !Destroying && Active != before;
      break;
    case pluginmakes::TStateEvent::WhenAsked:
      event = asked;
      break;
    case pluginmakes::TStateEvent::EveryCall:
      event = !Destroying;
      break;
  }
  if (event && OnStateChange) OnStateChange(this);
}

// Gives the sub login its address, resolving a host name afresh each time; a name that does not
// resolve yields an empty string.
std::string TPluginDVR::LoginAddress() const {
  if (!HostIsName) return Host;
  return corvel::ResolveHostIP(Host).value_or(std::string());
}

bool TPluginDVR::Login(const std::string& HostText, const std::string& User, uint16_t PortNumber,
                       const std::string& Pass) {
  std::string address = HostText;
  if (HostIsName) {
    const auto ip = corvel::ResolveHostIP(HostText);
    if (!ip) {
      DebugWarning("[QVT] " + HostText + " login failed: the host name does not resolve");
      LoggedIn = Active = false;
      return false;
    }
    address = *ip;
  }
  // Zeroed for every login: byte 50 asks for the connection mode, and 0 is a direct login.
  TPluginDeviceInfo info{};
  const LONG handle = Api().Login(address.c_str(), Gb(User).c_str(), Gb(Pass).c_str(), PortNumber, &info);
  LoginHandle = handle;
  // Only a positive handle is a login; zero and negative answers are failures.
  const bool ok = handle > 0;
  if (ok) {
    ChannelCount = info.ChannelCount;
    AlarmOutCount = info.AlarmOutCount;
    AlarmInCount = info.AlarmInCount;
    DeviceType = info.DeviceType;
    bool first = false;
    {
      auto g = Channels.Lock();
      first = Channels.Items().empty();
    }
    // The channel list is built on the first login only. Later logins keep the existing channel
    // objects, so pointers to them stay good across a reconnect.
    if (first) {
      // Kept aside and written back, so that ChannelCount holds the device's number whatever
      // ClearChannels does to it.
      const uint8_t count = ChannelCount;
      ClearChannels();
      ChannelCount = count;
      for (int i = 0; i < count; ++i) {
        auto channel = std::make_unique<TDVRChannel>(i, this);
        // The name is fetched from the device before the list is locked, so a slow answer does not
        // hold up readers of the list.
        channel->SetName(ReadName(handle, i, Row.NameChars).value_or(std::string()));
        auto g = Channels.Lock();
        Channels.Items().push_back(std::move(channel));
      }
    }
    // LoginHandle and the channels are ready for this handler, but LoggedIn and Active are
    // assigned only below, so it cannot rely on either.
    if (OnLogin) OnLogin(this);
  } else {
    DebugError("[QVT] " + HostText + " plug-in login failed: " + std::to_string(handle));
  }
  if (Row.ZeroLoginAsNone && LoginHandle == 0) LoginHandle = -1;
  LoggedIn = ok;
  Active = ok;
  return ok;
}

// Reads a name from a settings record or from the plug-in's name entry, as the row says. No value
// means the read failed, which differs from a name that is empty.
std::optional<std::string> TPluginDVR::ReadName(LONG login, int index, int chars) {
  if (Row.Names == pluginmakes::TNameSource::Config3) {
    std::vector<uint8_t> rec(records::kChannelRecord, 0);
    // The record carries its own size in its first two bytes. The name lies at bytes 4 to 35, so
    // an answer shorter than 36 bytes is refused.
    compat::StoreLE16(rec.data(), records::kChannelRecord);
    LONG size = records::kChannelRecord;
    if (!Api().GetDVRConfig(login, records::kChannelCommand, index, rec.data(), &size) ||
        size < kNameOffset + kNameChars)
      return std::nullopt;
    return NameText(reinterpret_cast<const char*>(rec.data() + kNameOffset), kNameChars, kNameChars);
  }
  if (!Api().GetChannelName) return std::nullopt;
  std::vector<char> buffer(static_cast<size_t>(Row.NameBuffer) + 1, 0);
  LONG length = Row.NameBuffer;
  if (Api().GetChannelName(login, index, buffer.data(), &length) <= 0) return std::nullopt;
  // The length comes from the plug-in, so it is held between 0 and the buffer's size before it is
  // used.
  return NameText(buffer.data(), static_cast<size_t>(std::clamp<LONG>(length, 0, Row.NameBuffer)),
                  static_cast<size_t>(chars));
}

// True only when every channel found gave its name. A failed read blanks the name on a
// settings-record row, but leaves the old name in place on the others.
bool TPluginDVR::RefreshChannelNames() {
  const bool byConfig = Row.Names == pluginmakes::TNameSource::Config3;
  if (!LoggedIn || (!byConfig && !Api().GetChannelName)) return false;
  bool all = true;
  const int count = ChannelCount;
  for (int i = 0; i < count; ++i) {
    TDVRChannel* channel = GetChannel(i);
    if (!channel) continue;
    if (byConfig) {
      const auto name = ReadName(LoginHandle, i, kNameChars);
      channel->SetName(name.value_or(std::string()));
      all = all && name.has_value();
      continue;
    }
    char buffer[kRefreshNameBuffer + 1] = {};
    LONG length = kRefreshNameBuffer;
    if (Api().GetChannelName(LoginHandle, i, buffer, &length) > 0) {
      channel->SetName(NameText(buffer, kRefreshNameBuffer, kRefreshNameBuffer));
    } else {
      all = false;
    }
  }
  return all;
}

int TPluginDVR::Logout() {
  std::lock_guard g(Lock);
  return LogoutLocked();
}

// The alarm and the streams go first, since stopping them needs the login, and LoggedIn stays true
// until then because the row's close gate may test it. With neither a main nor a sub login it does
// nothing and OnLogout is not called.
int TPluginDVR::LogoutLocked() {
  if (LoginHandle <= 0 && SubLoginHandle == 0) return 0;
  StopAlarmLocked();
  AlarmArmed = false;  // the alarm goes with the login, whatever the stop answered
  // A copy, because CloseChannelLocked takes entries out of the stream list while this loop runs.
  // The streams are closed newest first.
  std::vector<int> handles;
  {
    auto g = Streams.Lock();
    for (const auto& s : Streams.Items()) handles.push_back(s->Handle);
  }
  for (auto it = handles.rbegin(); it != handles.rend(); ++it) CloseChannelLocked(*it);
  ClearStreams();
  SubStreamCount = 0;
  LoggedIn = false;
  // A sub login whose last stream failed to close is released here rather than left behind.
  if (const int sub = SubLoginHandle.exchange(0); sub > 0) Api().Logout(sub);
  // The exchange takes the handle and leaves -1 in one step, so it cannot be logged out twice.
  const int login = LoginHandle.exchange(-1);
  const int result = login > 0 ? Api().Logout(login) : 0;
  if (OnLogout) OnLogout(this);
  return result;
}

// Answers the plug-in's stream handle. A result of 0 becomes -1, while other negative answers pass
// through unchanged.
int TPluginDVR::OpenChannel(uint8_t Channel, uint8_t, uint8_t Sub, HWND PlayWindow) {
  if (Closing) return -1;
  std::lock_guard g(Lock);
  if (!Passes(Row.OpenGate)) return -1;
  if (Sub > 1) Sub = 1;
  TDVRChannel* channel = GetChannel(Channel);
  if (!channel) return -1;
  LONG handle = 0;
  if (Sub && Row.SubLogin) {
    // On such rows the sub streams share a second login, made when the first of them opens and
    // ended when the last one closes. If it fails, the handle stays 0 and the caller gets -1; the
    // next sub stream tries again.
    if (SubLoginHandle == 0) {
      const std::string address = LoginAddress();
      const LONG sub = Api().Login(address.c_str(), Gb(UserName).c_str(), Gb(Password).c_str(), Port, nullptr);
      SubLoginHandle = sub > 0 ? sub : 0;
    }
    if (SubLoginHandle >= 1) {
      handle = Api().OpenChannel(SubLoginHandle, Channel, 0, 1, reinterpret_cast<intptr_t>(PlayWindow), 0);
      if (handle > 0) ++SubStreamCount;
    }
  } else {
    handle = Api().OpenChannel(LoginHandle, Channel, 0, Sub, reinterpret_cast<intptr_t>(PlayWindow), 0);
  }
  if (handle > 0) {
    // Set before the callback is bound, so the header is in place when the first block arrives.
    if (Row.StreamHeader) channel->SetStreamHeader(Row.StreamHeader, 4, Sub);
    BindStream(Channel, Sub, handle);
  }
  return handle == 0 ? -1 : handle;
}

void TPluginDVR::BindStream(uint8_t Channel, uint8_t Sub, LONG handle) {
  TDVRChannel* channel = GetChannel(Channel);
  if (UseDataCallback && channel) {
    Api().SetDataCallback(handle, &StreamData, reinterpret_cast<intptr_t>(channel->GetSubChannel(Sub)));
  } else {
    Api().SetDataCallback(handle, nullptr, 0);
  }
  AddStreamHandle(Channel, Sub, handle);
}

// Reads the plug-in's last error, so it belongs directly after the failed close. One code counts
// as success: the stream was closed already.
bool TPluginDVR::ClosedAnyway() {
  const int code = GetLastError();
  DebugLog("Plugin CloseChannel:" + std::to_string(code));
  return code == kClosedAlready;
}

bool TPluginDVR::SetDrawCallback(void* Callback, void* UserData) {
  DrawCallback = Callback;
  DrawUserData = UserData;
  return true;
}

bool TPluginDVR::CloseChannel(int Handle) {
  std::lock_guard g(Lock);
  return CloseChannelLocked(Handle);
}

bool TPluginDVR::CloseChannelLocked(int Handle) {
  if (Handle <= 0 || !Passes(Row.CloseGate)) return false;
  // The row decides whether the callback is removed before or after the close. The other order is
  // handled below, and only once the close has succeeded.
  if (Row.UnbindBeforeClose) Api().SetDataCallback(Handle, nullptr, 0);
  if (!Api().CloseChannel(Handle)) return ClosedAnyway();
  if (!Row.UnbindBeforeClose) Api().SetDataCallback(Handle, nullptr, 0);
  if (RemoveStreamHandle(Handle) == 1) {
    int count = SubStreamCount.load();
    // Lowers the count without going below 0, and a failed exchange reloads count. After success
    // count holds the value from before: 2 means one sub stream remains, while 1 means the last
    // has closed and the sub login is ended.
    while (count > 0 && !SubStreamCount.compare_exchange_weak(count, count - 1)) {
    }
    if (count <= 1) {
      if (const int sub = SubLoginHandle.exchange(0); sub > 0) Api().Logout(sub);
    }
  }
  return true;
}

void TPluginDVR::MakeIFrame(uint8_t Channel, bool Sub) {
  if (Passes(Row.IFrameGate)) Api().MakeIFrame(LoginHandle, Channel, Sub ? 1 : 0);
}

// Always uses the XM make's rules for a start command, whatever make the session is; Ptz goes by
// the session's own row.
int TPluginDVR::PtzValue(uint16_t Command, uint16_t Speed) {
  return pluginmakes::PtzValue(pluginmakes::kXmMake, false, Command, Speed);
}

int TPluginDVR::Ptz(bool Stop, uint8_t Channel, uint16_t Command, uint16_t Speed) {
  if (!LoggedIn) return 0;
  const auto entry = Stop ? Api().PTZStopControl : Api().PTZControl;
  return entry(LoginHandle, Channel, pluginmakes::PtzCommand(Row, Command),
               pluginmakes::PtzValue(Row, Stop, Command, Speed));
}

int TPluginDVR::PTZControl(uint8_t Channel, uint16_t Command, uint16_t Speed) {
  return Ptz(false, Channel, Command, Speed);
}
int TPluginDVR::PTZStopControl(uint8_t Channel, uint16_t Command, uint16_t Speed) {
  return Ptz(true, Channel, Command, Speed);
}

// On rows with PtzEx at least four values are needed and any beyond the fourth are ignored.
bool TPluginDVR::PTZControlEx(uint8_t Channel, int Command, const std::vector<uint16_t>& Values) {
  if (!Row.PtzEx) return TNetDVRBase::PTZControlEx(Channel, Command, Values);
  if (!LoggedIn || Values.size() < 4 || !Api().PTZControlEx) return false;
  return Api().PTZControlEx(LoginHandle, Channel, Command, Values[0], Values[1], Values[2], Values[3]) != 0;
}

bool TPluginDVR::VoiceComStart() {
  const records::TTalkStart talk =
      records::StartTalk(records::EntriesOf(Api()), LoggedIn, LoginHandle, TalkHandle,
                         reinterpret_cast<void*>(&TalkCallback), reinterpret_cast<intptr_t>(this));
  // StartTalk is given the current handle and its answer is stored whether or not a new talk
  // began. Only a newly started one resets LastVoiceSent.
  TalkHandle = talk.Handle;
  if (talk.Started) LastVoiceSent = TDateTime{};
  return talk.Handle > 0;
}

void TPluginDVR::VoiceComStop() {
  // The exchange lets only one caller stop a given talk, even if two come at once.
  if (const int talk = TalkHandle.exchange(0); talk > 0) Api().VoiceComStop(talk);
  LastVoiceSent = TDateTime{};
}

int TPluginDVR::SetVoiceComData(const void* Buffer, int Size) {
  const int talk = TalkHandle;
  if (talk <= 0 || !Buffer || Size <= 0) return 0;
  // One frame per chunk, built on the stack: no allocation per block.
  uint8_t frame[8 + kTalkPcmChunk];
  const auto* pcm = static_cast<const uint8_t*>(Buffer);
  int result = 0;
  // Each chunk goes out as a frame of its own: 10000 bytes are sent as 4096, 4096 and 1808. The
  // result is the plug-in's answer to the last frame sent, and the first refusal ends the loop.
  for (int off = 0; off < Size; off += kTalkPcmChunk) {
    const int chunk = std::min(kTalkPcmChunk, Size - off);
    // Goes in as the room left in the frame and comes back as the number of bytes coded.
    int coded = kTalkPcmChunk;
    if (VoiceCore->Encode(pcm + off, chunk, frame + 8, coded) <= 0 || coded <= 0) return 0;
    std::memcpy(frame, kTalkFrameHeader, sizeof kTalkFrameHeader);
    compat::StoreLE16(frame + 6, static_cast<uint16_t>(coded));
    result = Api().SetVoiceComData(talk, frame, coded + 8);
    LastVoiceSent = Now();
    if (!result) break;
  }
  return result;
}

// The only way to send code 10, as DeviceControl refuses any mode above 1.
int TPluginDVR::RestoreConfig() {
  return Row.Restores && LoggedIn ? Api().DeviceControl(LoginHandle, 10, 0) : 0;
}

bool TPluginDVR::DeviceControl(uint8_t Mode) {
  if (!Passes(Row.ControlGate) || Mode > 1) return false;
  return Api().DeviceControl(LoginHandle, Mode, 0) != 0;
}

// Reads the text for all channels, changes one character and writes the whole text back: "0010"
// with '1' for channel 1 becomes "0110". The other channels keep what the device just reported.
bool TPluginDVR::SetRecordChar(uint8_t Channel, char Value) {
  if (!LoggedIn) return false;
  char text[kRecordText + 1] = {};
  LONG length = kRecordText;
  if (!Api().QueryRecord(LoginHandle, text, &length)) return false;
  length = std::clamp<LONG>(length, 0, kRecordText);
  // The device keeps one character per channel it has: a channel past the text is refused
  // rather than written past what the device returned.
  if (Channel >= length) return false;
  text[Channel] = Value;
  return Api().SetupRecord(LoginHandle, text, length) != 0;
}

bool TPluginDVR::StartDeviceRecord(uint8_t Channel, int RecordType) {
  // Only the first digit is used and the sign is dropped: -2 gives '2' and 12 gives '1'. Type 0
  // gives '0', the same as StopDeviceRecord.
  const std::string digits = std::to_string(std::abs(RecordType));
  return SetRecordChar(Channel, digits[0]);
}

bool TPluginDVR::StopDeviceRecord(uint8_t Channel) {
  return SetRecordChar(Channel, '0');
}

bool TPluginDVR::StartAlarm() {
  std::unique_lock g(Lock, std::defer_lock);
  // Only rows with AlarmLocked take the lock; on the others g stays unlocked and its destructor
  // does nothing.
  if (Row.AlarmLocked) g.lock();
  AlarmHandle = -1;
  if (!Passes(Row.AlarmGate)) return false;
  LONG result = 0;
  // A session that is up without a login (a Logout without SetActive) has no alarm channel to open.
  if (const LONG login = LoginHandle; login != -1) {
    // Any alarm still open on this login is ended before a new one starts, and the answer is
    // ignored as there may be none.
    Api().StopAlarm(login);
    result = Api().StartAlarm(login, 0, reinterpret_cast<intptr_t>(this));
  }
  // On AlarmLowByte rows only the low eight bits count, so an answer of 256 means not armed there
  // but armed elsewhere.
  AlarmArmed = (Row.AlarmLowByte ? result & 0xFF : result) != 0;
  return AlarmArmed;
}

bool TPluginDVR::StopAlarm() {
  std::unique_lock g(Lock, std::defer_lock);
  if (Row.AlarmLocked) g.lock();
  return StopAlarmLocked();
}

// ArmedTwice refuses unless the session is active and armed, tries a second time if the first stop
// fails, and counts as disarmed either way. NoLoginStopped answers true when there is no login.
// Outside ArmedTwice a failed stop leaves AlarmArmed as it was.
bool TPluginDVR::StopAlarmLocked() {
  using pluginmakes::TAlarmStop;
  if (Row.AlarmStop == TAlarmStop::ArmedTwice && (!Active || !AlarmArmed)) return false;
  const LONG login = LoginHandle;
  if (Row.AlarmStop == TAlarmStop::NoLoginStopped && login == -1) return true;
  LONG result = Api().StopAlarm(login);
  if (Row.AlarmStop == TAlarmStop::ArmedTwice) {
    if (!result) result = Api().StopAlarm(login);
    AlarmArmed = false;
  } else if (result) {
    AlarmArmed = false;
  }
  return result != 0;
}

bool TPluginDVR::SetTime(const SYSTEMTIME& Time) {
  if (!Passes(Row.TimeGate)) return false;
  if (Row.Time == pluginmakes::TTimeForm::Config8) {
    uint8_t rec[kClockRecord];
    const WORD fields[6] = {Time.wYear, Time.wMonth, Time.wDay, Time.wHour, Time.wMinute, Time.wSecond};
    // Each 16-bit field is widened to four bytes, low byte first, so the hour, at index 3, starts
    // at byte 12 and the six fill all 24 bytes.
    for (int i = 0; i < 6; ++i) compat::StoreLE32(rec + i * 4, fields[i]);
    return SetDVRConfig(0, kClockCommand, kClockRecord, rec) != 0;
  }
  const SYSTEMTIME copy = Time;
  return Api().SetTimer(LoginHandle, &copy, sizeof copy) != 0;
}

// Answers the number of bytes the plug-in reports, or -1 on failure. The plug-in's entry takes the
// command before the channel, the reverse of this method.
int TPluginDVR::GetDVRConfig(int Channel, int Command, int Size, void* Buffer) {
  if (!LoggedIn || Command == 0 || !Buffer || Size < 0) return -1;
  LONG size = Size;
  if (!Api().GetDVRConfig(LoginHandle, Command, Channel, Buffer, &size)) return -1;
  return size;
}

// Only the low eight bits of the plug-in's answer are returned, and 0 means failure. Command 0 is
// refused on Answered rows; on others its data is padded with zeros to the full block.
int TPluginDVR::SetDVRConfig(int Channel, int Command, int Size, void* Buffer) {
  if (!LoggedIn || !Buffer || Size < 0) return 0;
  if (Command == 0 && Row.Config == pluginmakes::TConfigForm::Answered) return 0;
  if (Command == 0) {
    // The device takes this block at its full size only; a larger one would not fit it.
    if (Size > kBigRecord) return 0;
    std::vector<uint8_t> block(kBigRecord, 0);
    std::memcpy(block.data(), Buffer, static_cast<size_t>(Size));
    return Api().SetDVRConfig(LoginHandle, 0, Channel, block.data(), kBigRecord) & 0xFF;
  }
  return Api().SetDVRConfig(LoginHandle, Command, Channel, Buffer, Size) & 0xFF;
}

// Answers how many devices were found, 0 if their data could not be fetched, or -1 when an entry
// is missing or the search fails. BufferBytes holds the buffer's size going in and the plug-in's
// figure coming out. SearchClose ends the search.
int TPluginDVR::SearchDevice(int Timeout, void* Buffer, int* BufferBytes) {
  const TPluginEntries& api = Api();
  if (!api.SearchInit || !api.SearchOpen || !api.SearchGetIPData) return -1;
  api.SearchInit();
  const LONG found = api.SearchOpen(0, Timeout);
  if (found < 0 || !Buffer || !BufferBytes) return found < 0 ? -1 : found;
  LONG bytes = *BufferBytes;
  const LONG got = api.SearchGetIPData(0, Buffer, &bytes);
  *BufferBytes = bytes;
  return got > 0 ? found : 0;
}

int TPluginDVR::SearchClose() {
  const TPluginEntries& api = Api();
  if (!api.SearchClose) return -1;
  const LONG result = api.SearchClose(0);
  if (api.SearchDeInit) api.SearchDeInit(0);
  return result;
}

int TPluginDVR::SetDevice(int Index, const std::string& User, const std::string& Pass, void* Record) {
  if (!Api().SearchSetIPData) return -1;
  return Api().SearchSetIPData(0, Index, Gb(User).c_str(), Gb(Pass).c_str(), static_cast<TSearchResult*>(Record));
}

// Takes the login handle and state as they are at this moment, so build a new one for each call
// rather than keeping it. The two lambdas also swap the last two arguments, since the session's
// methods take the size before the buffer.
records::TPluginConfig TPluginDVR::Config() {
  return {{[this](int c, int command, void* r, int size) { return GetDVRConfig(c, command, size, r); },
           [this](int c, int command, void* r, int size) { return SetDVRConfig(c, command, size, r); },
           records::EntriesOf(Api()), LoginHandle, LoggedIn},
          records::kClientRules,
          {Answered(), ColourRecord(Row.Colour)}};
}

bool TPluginDVR::GetShowString(int Channel, std::vector<TShowText>& Texts, int& Count) {
  // The lambda replaces Texts with the entries read and answers how many there are; the strings
  // are moved out of the read list, which must not be used afterwards.
  return Config().GetShowString(Channel, Count, [&](std::vector<records::TShowEntry>& read) {
    Texts.clear();
    for (records::TShowEntry& e : read) Texts.push_back(TShowText{e.Show, std::move(e.Text), e.X, e.Y});
    return static_cast<int>(Texts.size());
  });
}

bool TPluginDVR::SetShowString(int Channel, const std::vector<TShowText>& Texts, int Count) {
  return Config().SetShowString(Channel, records::ShowEntriesOf(std::span(Texts), Count)) != 0;
}

int TPluginDVR::SetOSD(int Channel, int Show, uint16_t X, uint16_t Y, uint8_t, uint8_t OSDAttrib, uint8_t) {
  return Config().SetOsd(Channel, {Show, X, Y, OSDAttrib});
}

bool TPluginDVR::GetOSD(int Channel, int& Show, int& X, int& Y, int& OSDType, int& OSDAttrib, int& DispWeek) {
  return Config().GetOsd(Channel, Show, X, Y, OSDType, OSDAttrib, DispWeek);
}

int TPluginDVR::SetNetConfig(int Channel, const std::string& IP, uint16_t NetPort, const std::string& Mask,
                             const std::string& IPServer, const std::string& Gateway) {
  // Here the gateway comes before the server address, while this method's parameters have them the
  // other way round. All are strings, so a mix-up would still compile.
  return Config().SetNet(Channel, {IP, NetPort, Mask, Gateway, IPServer});
}

bool TPluginDVR::GetNetConfig(int Channel, std::string& IP, uint16_t& NetPort, std::string& Mask, std::string& IPServer,
                              std::string& Gateway) {
  return Config().GetNet(Channel, IP, NetPort, Mask, IPServer, Gateway);
}

int TPluginDVR::SetVideoColor(int Channel, int Brightness, int Contrast, int Saturation, int Hue) {
  return Config().SetColour(Channel, {Brightness, Contrast, Saturation, Hue});
}

bool TPluginDVR::GetVideoColor(int Channel, int& Brightness, int& Contrast, int& Saturation, int& Hue) {
  return Config().GetColour(Channel, Brightness, Contrast, Saturation, Hue);
}

int TPluginDVR::SetCompression(int Channel, uint8_t Quality, uint8_t StreamType, uint8_t Resolution, int FrameRate,
                               uint8_t BitrateType, int Bitrate) {
  return Config().SetCompression(Channel, {Quality, StreamType, Resolution, FrameRate, BitrateType, Bitrate});
}

bool TPluginDVR::GetCompression(int Channel, int& Quality, int& StreamType, int& Resolution, int& FrameRate,
                                int& BitrateType, int& Bitrate) {
  return Config().GetCompression(Channel, Quality, StreamType, Resolution, FrameRate, BitrateType, Bitrate);
}
