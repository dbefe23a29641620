#include "PluginDVRCore.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "KvzGlobal.h"
#include "compat/bytes.h"
#include "compat/codepage.h"
#include "encoder.h"

namespace scoutel {
namespace {

constexpr int kChannelCommand = 3, kChannelRecord = 340;
constexpr int kColorCommand = 4, kColorRecord = 100;
constexpr int kNetCommand = 2, kNetRecord = 1884;
constexpr int kClockCommand = 8, kClockRecord = 24;
constexpr int kShowCommand = 35, kShowRecord = 212, kTextEntry = 52, kTextChars = 44;
constexpr int kBlockCommand = 0, kBlockBytes = 5252;
constexpr int kRecordStateBytes = 65;
constexpr int kNameChars = 32;
constexpr uint32_t kStreamClosed = 0x80000004u;
constexpr uint8_t kTalkHeader[6] = {0x00, 0x00, 0x01, 0xF0, 0x0E, 0x02};
constexpr double kTalkIdleDays = 15.0 / 86400.0;

std::string FieldText(const uint8_t* p, size_t size) {
  size_t n = 0;
  while (n < size && p[n] != 0) ++n;
  return compat::Gb2312ToUtf8(std::string_view(reinterpret_cast<const char*>(p), n));
}

void PutText(uint8_t* p, size_t size, const std::string& utf8) {
  const std::string bytes = compat::Utf8ToGb2312(utf8);
  std::memset(p, 0, size);
  std::memcpy(p, bytes.data(), std::min(bytes.size(), size - 1));
}

void COMPAT_STDCALL OnPluginStreamData(LONG, LONG type, const BYTE* buffer, LONG size, intptr_t user) {
  auto* sub = reinterpret_cast<TSubChannel*>(user);
  if (!sub) return;
  TDVRChannel* channel = sub->Owner;
  auto* session = static_cast<TPluginDVR*>(channel->Owner);
  if (!session || !session->LoggedIn) return;
  if (!session->Policy.AllDataKinds && type != kPluginDataStream) return;
  if (session->OnData) session->OnData(session, channel, sub->Index, buffer, size);
  channel->GetSubChannel(sub->Index)->LastData = compat::Now();
  if (channel->OnData) channel->OnData(session, channel, sub->Index, buffer, size);
}

LONG COMPAT_STDCALL OnPluginVoiceData(LONG, const BYTE* buffer, LONG size, LONG kind, intptr_t user) {
  auto* session = reinterpret_cast<TPluginDVR*>(user);
  if (!session || kind != 1 || !session->OnVoiceData || !buffer || size <= 0) return 0;
  session->LastVoiceReceived = compat::Now();
  // The device decides how much comes at once: decoded piece by piece into a buffer of fixed size.
  int16_t pcm[TPluginDVR::kDecodePiece + 1];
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
  int length = outBytes;
  return EncodeG711a(pcm, pcmBytes, out, &length) < 0 ? 0 : length;
}

int TPluginVoiceCore::Decode(const uint8_t* in, int inBytes, uint8_t* pcm, int pcmBytes) {
  int length = pcmBytes;
  return DecodeG711a(in, inBytes, pcm, &length) < 0 ? 0 : length;
}

// --- the session ---

TPluginDVR::TPluginDVR(const TMakePolicy& policy) : Policy(policy) {}

TPluginDVR::~TPluginDVR() {
  CloseAllStreams();
  SubStreamCount = 0;
  Destroying = true;
  SetActive(false);
  // A second login left open would hold one of the device's few login places.
  LogoutSecond();
  if (LoginHandle > 0) StopAlarm();
  ShutdownBase();
}

bool TPluginDVR::Passes(TGate gate) const {
  switch (gate) {
    case TGate::LoggedIn:
      return LoggedIn;
    case TGate::Active:
      return Active;
    case TGate::None:
      break;
  }
  return true;
}

int TPluginDVR::GetLastError() {
  return Api().GetLastError();
}

int TPluginDVR::GetSDKVersion() {
  return Api().GetSDKVersion();
}

void TPluginDVR::SetActive(bool on) {
  if (Policy.ActiveForm == TActiveForm::Plain) {
    if (on == Active) return;
    Active = on;
    if (on) {
      Active = Login(Host, UserName, Password, Port);
      if (Active) ConnectTime = compat::Now();
    } else {
      Logout();
    }
    if (!Destroying && OnStateChange) OnStateChange(this);
    return;
  }
  {
    std::lock_guard g(lock_);
    if (on != Active) {
      if (on) {
        Active = Login(Host, UserName, Password, Port);
        if (Active) ConnectTime = compat::Now();
      } else {
        Logout();
        Active = false;
      }
    }
  }
  if (!Destroying && OnStateChange) OnStateChange(this);
}

bool TPluginDVR::IsTimedOut() {
  const compat::TDateTime now = compat::Now();
  return now - LastVoiceSent > kTalkIdleDays || now - LastVoiceReceived > kTalkIdleDays;
}

std::string TPluginDVR::ReadName(int index, int buffer, size_t chars) {
  std::vector<uint8_t> record(static_cast<size_t>(buffer) + 1, 0);
  LONG length = buffer;
  if (Policy.Names == TNameSource::Config3) {
    if (!Api().GetDVRConfig(LoginHandle, kChannelCommand, index, record.data(), &length)) return {};
    return FieldText(record.data() + 4, kNameChars);
  }
  if (!Api().GetChannelName ||
      !Api().GetChannelName(LoginHandle, index, reinterpret_cast<char*>(record.data()), &length))
    return {};
  return FieldText(record.data(), std::min<size_t>(chars, static_cast<size_t>(buffer)));
}

bool TPluginDVR::Login(const std::string& host, const std::string& user, const std::string& password, uint16_t port) {
  std::string address = host;
  if (HostIsName) address = ResolveHostIP(host);
  bool ok = false;
  if (!address.empty()) {
    // Zero-filled: its connection-mode byte asks for a plain direct login.
    TPluginDeviceInfo info{};
    LoginHandle = Api().Login(address.c_str(), compat::Utf8ToGb2312(user).c_str(),
                              compat::Utf8ToGb2312(password).c_str(), port, &info);
    ok = LoginHandle > 0;
    if (ok) {
      const uint8_t previous = ChannelCount;
      ChannelCount = info.ChannelCount;
      AlarmOutCount = info.AlarmOutCount;
      AlarmInCount = info.AlarmInCount;
      DeviceType = info.DeviceType;
      if (previous == 0) {
        const uint8_t count = ChannelCount;
        ClearChannels();
        ChannelCount = count;
        for (int i = 0; i < ChannelCount; ++i) {
          auto channel = std::make_unique<TDVRChannel>(i, this);
          channel->SetName(ReadName(i, kChannelRecord, kNameChars));
          AppendChannel(std::move(channel));
        }
      }
      if (OnLogin) OnLogin(this);
    }
  } else {
    // A name that does not resolve: nothing is connected to.
    LoginHandle = 0;
  }
  LoggedIn = ok;
  Active = ok;
  return ok;
}

void TPluginDVR::LogoutSecond() {
  if (const int32_t sub = SubLoginHandle.exchange(0); sub > 0) Api().Logout(sub);
}

int TPluginDVR::Logout() {
  if (LoginHandle == -1 && SubLoginHandle == 0) return 0;
  StopAlarm();
  CloseAllStreams();
  ClearStreams();
  SubStreamCount = 0;
  LoggedIn = false;
  LogoutSecond();
  const int result = Api().Logout(LoginHandle);
  LoginHandle = -1;
  if (OnLogout) OnLogout(this);
  return result;
}

void TPluginDVR::CloseAllStreams() {
  for (const TStreamHandleRec& rec : StreamsLastFirst()) {
    if (rec.Handle == -1) continue;
    if (Policy.CloseAll == TCloseAllForm::MarkFirst) MarkStreamClosed(rec.Handle);
    CloseChannel(rec.Handle);
  }
}

int TPluginDVR::OpenChannel(uint8_t channel, uint8_t, uint8_t sub, HWND window) {
  if (!Passes(Policy.OpenGate)) return -1;
  sub = std::min<uint8_t>(sub, 1);
  const auto wnd = reinterpret_cast<intptr_t>(window);
  LONG handle = 0;
  {
    std::lock_guard g(lock_);
    if (sub == 1) {
      if (SubLoginHandle == 0) {
        const std::string host = HostIsName ? ResolveHostIP(Host) : Host;
        if (!host.empty())
          SubLoginHandle = Api().Login(host.c_str(), compat::Utf8ToGb2312(UserName).c_str(),
                                       compat::Utf8ToGb2312(Password).c_str(), Port, nullptr);
      }
      if (SubLoginHandle >= 1) {
        handle = Api().OpenChannel(SubLoginHandle, channel, 0, 1, wnd, 0);
        if (handle > 0) ++SubStreamCount;
      }
    } else {
      handle = Api().OpenChannel(LoginHandle, channel, 0, 0, wnd, 0);
    }
  }
  if (handle <= 0) return -1;
  TDVRChannel* object = GetChannel(channel);
  if (object) object->SetStreamHeader(Policy.StreamHeader, static_cast<int>(std::strlen(Policy.StreamHeader)), sub);
  if (UseDataCallback && object)
    Api().SetDataCallback(handle, &OnPluginStreamData, reinterpret_cast<intptr_t>(object->GetSubChannel(sub)));
  else
    Api().SetDataCallback(handle, nullptr, 0);
  AddStream({channel, sub, handle});
  return handle;
}

bool TPluginDVR::SetDrawCallback(void* callback, intptr_t user) {
  DrawCallback = callback;
  DrawUser = user;
  return true;
}

int TPluginDVR::CloseChannel(int handle) {
  if (!Passes(Policy.CloseGate) || handle < 1) return 0;
  const int result = Api().CloseChannel(handle);
  if (!result) {
    const int error = GetLastError();
    DebugLog("Plugin CloseChannel:" + std::to_string(error));
    return static_cast<uint32_t>(error) == kStreamClosed ? 1 : result;
  }
  Api().SetDataCallback(handle, nullptr, 0);
  if (RemoveStreamHandle(handle) == 1) {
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
  return ptzcodes::MapCommand(*Policy.PtzTable, code, 255);
}

int TPluginDVR::PtzValue(uint8_t code, uint16_t value) const {
  return ptzcodes::IsPresetCode(code) ? value : ptzcodes::ScaledSpeed(value, Policy.PtzScale);
}

int TPluginDVR::Ptz(bool stop, uint8_t channel, uint8_t code, uint16_t value) {
  if (!LoggedIn) return 0;
  const auto entry = stop ? Api().PTZStopControl : Api().PTZControl;
  return entry(LoginHandle, channel, PtzCommand(code), PtzValue(code, value));
}

int TPluginDVR::PTZControl(uint8_t channel, uint8_t code, uint16_t value) {
  return Ptz(false, channel, code, value);
}

int TPluginDVR::PTZStopControl(uint8_t channel, uint8_t code, uint16_t value) {
  return Ptz(true, channel, code, value);
}

bool TPluginDVR::VoiceComStart() {
  if (!LoggedIn) {
    TalkHandle = 0;
    return false;
  }
  if (TalkHandle > 0) return true;
  TalkHandle =
      Api().VoiceComStart(LoginHandle, reinterpret_cast<void*>(&OnPluginVoiceData), reinterpret_cast<intptr_t>(this));
  if (TalkHandle > 0) {
    Api().SetVoiceComVolume(TalkHandle, 0xFFFF);
    LastVoiceSent = 0;
  }
  return TalkHandle > 0;
}

void TPluginDVR::VoiceComStop() {
  if (TalkHandle > 0) Api().VoiceComStop(TalkHandle);
  TalkHandle = 0;
  LastVoiceSent = 0;
}

int TPluginDVR::SetVoiceComData(const void* pcm, int bytes) {
  if (TalkHandle <= 0 || !pcm || bytes < 2) return 0;
  // A frame carries at most kTalkPayload coded bytes: longer PCM leaves in several frames.
  const auto* in = static_cast<const uint8_t*>(pcm);
  uint8_t frame[8 + kTalkPayload];
  std::memcpy(frame, kTalkHeader, sizeof kTalkHeader);
  int result = 0;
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

int TPluginDVR::SetRecordChar(uint8_t channel, char state) {
  char record[kRecordStateBytes + 1] = {};
  LONG length = kRecordStateBytes;
  if (!Api().QueryRecord(LoginHandle, record, &length)) return 0;
  // The device's answer decides how many places there are: a channel past them is refused.
  if (channel >= std::min<LONG>(length, kRecordStateBytes)) return 0;
  record[channel] = state;
  return Api().SetupRecord(LoginHandle, record, length);
}

int TPluginDVR::StartDeviceRecord(uint8_t channel, int mode) {
  return SetRecordChar(channel, std::to_string(mode)[0]);
}

int TPluginDVR::StopDeviceRecord(uint8_t channel) {
  return SetRecordChar(channel, '0');
}

int TPluginDVR::SetShowString(uint8_t channel, std::span<const TShowText> texts, int count) {
  uint8_t record[kShowRecord] = {};
  compat::StoreLE32(record, kShowRecord);
  int place = 0;
  for (int i = 0; i < 4 && i < count && i < static_cast<int>(texts.size()); ++i) {
    const TShowText& t = texts[static_cast<size_t>(i)];
    if (!t.Show) continue;
    uint8_t* entry = record + 4 + place * kTextEntry;
    const std::string text = compat::Utf8ToGb2312(t.Text).substr(0, kTextChars);
    compat::StoreLE16(entry, t.Show & 0x7F);
    compat::StoreLE16(entry + 2, static_cast<uint16_t>(text.size()));
    compat::StoreLE16(entry + 4, static_cast<uint16_t>(t.X));
    compat::StoreLE16(entry + 6, static_cast<uint16_t>(t.Y));
    std::memcpy(entry + 8, text.data(), text.size());
    ++place;
  }
  return Api().SetDVRConfig(LoginHandle, kShowCommand, channel, record, kShowRecord);
}

bool TPluginDVR::GetShowString(uint8_t channel, std::span<TShowText> texts, int& count) {
  uint8_t record[kShowRecord] = {};
  const int read = GetDVRConfig(channel, kShowCommand, record, kShowRecord);
  int n = 0;
  for (int place = 0; place < 4 && n < static_cast<int>(texts.size()); ++place) {
    const uint8_t* entry = record + 4 + place * kTextEntry;
    if (compat::LoadLE16(entry) == 0) continue;
    texts[static_cast<size_t>(n++)] =
        TShowText{1, FieldText(entry + 8, kTextChars), compat::LoadLE16(entry + 4), compat::LoadLE16(entry + 6)};
  }
  count = n;
  return read > 0;
}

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

int TPluginDVR::SetTime(const SYSTEMTIME& time) {
  if (Policy.Time == TTimeForm::SetTimer) {
    if (!LoggedIn) return 0;
    SYSTEMTIME copy = time;
    return Api().SetTimer(LoginHandle, &copy, sizeof copy);
  }
  uint8_t record[kClockRecord];
  const uint32_t values[6] = {time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond};
  for (int i = 0; i < 6; ++i) compat::StoreLE32(record + 4 * i, values[i]);
  return SetDVRConfig(0, kClockCommand, record, kClockRecord) ? 1 : 0;
}

bool TPluginDVR::RefreshChannelNames() {
  int count = 0;
  for (int i = 0; i < ChannelCount; ++i) {
    TDVRChannel* channel = GetChannel(i);
    if (!channel) continue;
    const int buffer = Policy.Names == TNameSource::Config3 ? kChannelRecord : Policy.RefreshNameBuffer;
    std::vector<uint8_t> record(static_cast<size_t>(buffer) + 1, 0);
    LONG length = buffer;
    bool read = false;
    std::string name;
    if (Policy.Names == TNameSource::Config3) {
      read = Api().GetDVRConfig(LoginHandle, kChannelCommand, i, record.data(), &length) != 0;
      if (read) name = FieldText(record.data() + 4, kNameChars);
    } else if (Api().GetChannelName) {
      read = Api().GetChannelName(LoginHandle, i, reinterpret_cast<char*>(record.data()), &length) != 0;
      if (read) name = FieldText(record.data(), static_cast<size_t>(buffer));
    }
    if (!read) continue;
    channel->SetName(name);
    ++count;
  }
  return count == ChannelCount;
}

bool TPluginDVR::SetDVRConfig(int channel, int command, void* buffer, int size) {
  if (!LoggedIn || !buffer || size < 0) return false;
  if (command != kBlockCommand) return Api().SetDVRConfig(LoginHandle, command, channel, buffer, size) != 0;
  std::vector<uint8_t> block(kBlockBytes, 0);
  std::memcpy(block.data(), buffer, static_cast<size_t>(std::min(size, kBlockBytes)));
  return Api().SetDVRConfig(LoginHandle, kBlockCommand, channel, block.data(), kBlockBytes) != 0;
}

int TPluginDVR::GetDVRConfig(int channel, int command, void* buffer, int size) {
  if (!LoggedIn || command == kBlockCommand || !buffer || size < 0) return -1;
  LONG length = size;
  if (!Api().GetDVRConfig(LoginHandle, command, channel, buffer, &length)) return -1;
  return std::clamp<int>(length, 0, size);
}

int TPluginDVR::SearchDevice(int timeoutMs, TSearchResult* buffer, int& count) {
  if (!Api().SearchInit || Api().SearchInit() <= 0) return -1;
  if (Api().SearchOpen) Api().SearchOpen(0, timeoutMs);
  if (!Api().SearchGetIPData) return -1;
  LONG bytes = count;
  return Api().SearchGetIPData(0, buffer, &bytes);
}

int TPluginDVR::SearchClose() {
  if (!Api().SearchClose) return -1;
  Api().SearchClose(0);
  return Api().SearchDeInit ? Api().SearchDeInit(0) : -1;
}

int TPluginDVR::SetDevice(int index, const std::string& user, const std::string& password, TSearchResult* record) {
  if (!Api().SearchSetIPData) return -1;
  return Api().SearchSetIPData(0, index, user.c_str(), password.c_str(), record);
}

bool TPluginDVR::ReadRecord(uint8_t channel, int command, std::vector<uint8_t>& record) {
  return GetDVRConfig(channel, command, record.data(), static_cast<int>(record.size())) ==
         static_cast<int>(record.size());
}

namespace {
// The size word a record carries at its start, kept within the record actually read.
int SizeWord(const std::vector<uint8_t>& record) {
  return std::clamp<int>(compat::LoadLE16(record.data()), 0, static_cast<int>(record.size()));
}
}  // namespace

int TPluginDVR::SetOSD(uint8_t channel, int show, int x, int y, int, int attributes, int) {
  std::vector<uint8_t> r(kChannelRecord);
  if (!ReadRecord(channel, kChannelCommand, r)) return 0;
  r[276] = static_cast<uint8_t>(show);
  compat::StoreLE32(r.data() + 260, static_cast<uint32_t>(x));
  compat::StoreLE32(r.data() + 264, static_cast<uint32_t>(y));
  compat::StoreLE32(r.data() + 252, static_cast<uint32_t>(attributes));
  return SetDVRConfig(channel, kChannelCommand, r.data(), SizeWord(r)) ? 1 : 0;
}

bool TPluginDVR::GetOSD(uint8_t channel, int& show, int& x, int& y, int& type, int& attributes, int& week) {
  std::vector<uint8_t> r(kChannelRecord);
  if (!ReadRecord(channel, kChannelCommand, r)) return false;
  show = r[276];
  x = static_cast<int>(compat::LoadLE32(r.data() + 260));
  y = static_cast<int>(compat::LoadLE32(r.data() + 264));
  attributes = static_cast<int>(compat::LoadLE32(r.data() + 252));
  type = 0;
  week = 0;
  return true;
}

int TPluginDVR::SetNetConfig(uint8_t channel, const std::string& ip, uint16_t port, const std::string& mask,
                             const std::string& ipServer, const std::string& gateway) {
  std::vector<uint8_t> r(kNetRecord);
  if (!ReadRecord(channel, kNetCommand, r)) return 0;
  compat::StoreLE16(r.data() + 22, port);
  PutText(r.data() + 30, 16, ip);
  PutText(r.data() + 46, 16, mask);
  PutText(r.data() + 62, 16, gateway);
  PutText(r.data() + 1144, 16, ipServer);
  return SetDVRConfig(channel, kNetCommand, r.data(), kNetRecord) ? 1 : 0;
}

bool TPluginDVR::GetNetConfig(uint8_t channel, std::string& ip, uint16_t& port, std::string& mask,
                              std::string& ipServer, std::string& gateway) {
  std::vector<uint8_t> r(kNetRecord);
  if (!ReadRecord(channel, kNetCommand, r)) return false;
  port = compat::LoadLE16(r.data() + 22);
  ip = FieldText(r.data() + 30, 16);
  mask = FieldText(r.data() + 46, 16);
  gateway = FieldText(r.data() + 62, 16);
  ipServer = FieldText(r.data() + 1144, 16);
  return true;
}

int TPluginDVR::SetVideoColor(uint8_t channel, int brightness, int contrast, int saturation, int hue) {
  std::vector<uint8_t> r(kChannelRecord);
  if (!ReadRecord(channel, kChannelCommand, r)) return 0;
  r[208] = static_cast<uint8_t>(brightness);
  r[209] = static_cast<uint8_t>(contrast);
  r[210] = static_cast<uint8_t>(saturation);
  r[211] = static_cast<uint8_t>(hue);
  return SetDVRConfig(channel, kChannelCommand, r.data(), SizeWord(r)) ? 1 : 0;
}

bool TPluginDVR::GetVideoColor(uint8_t channel, int& brightness, int& contrast, int& saturation, int& hue) {
  std::vector<uint8_t> r(kColorRecord);
  if (!ReadRecord(channel, kColorCommand, r)) return false;
  brightness = r[56];
  contrast = r[57];
  saturation = r[58];
  hue = r[59];
  return true;
}

int TPluginDVR::SetCompression(uint8_t channel, int quality, int streamType, int resolution, int frameRate,
                               int bitrateType, int bitrate) {
  std::vector<uint8_t> r(kChannelRecord);
  if (!ReadRecord(channel, kChannelCommand, r)) return 0;
  r[36] = static_cast<uint8_t>(streamType);
  r[37] = static_cast<uint8_t>(bitrateType);
  r[38] = static_cast<uint8_t>(frameRate);
  r[40] = static_cast<uint8_t>(resolution);
  r[41] = static_cast<uint8_t>(quality);
  compat::StoreLE16(r.data() + 48, static_cast<uint16_t>(bitrate));
  return SetDVRConfig(channel, kChannelCommand, r.data(), kChannelRecord) ? 1 : 0;
}

bool TPluginDVR::GetCompression(uint8_t channel, int& quality, int& streamType, int& resolution, int& frameRate,
                                int& bitrateType, int& bitrate) {
  std::vector<uint8_t> r(kChannelRecord);
  if (!ReadRecord(channel, kChannelCommand, r)) return false;
  streamType = r[36];
  bitrateType = r[37];
  frameRate = r[38];
  resolution = r[40];
  quality = r[41];
  bitrate = static_cast<int>(compat::LoadLE32(r.data() + 52));
  return true;
}

}  // namespace scoutel
