/*
 * Runs a camera session by passing each request to the Harrow entry table under LoginHandle.
 * SetActive logs in or out under Lock; OpenChannel then asks for a stream and binds its handle to
 * a sub channel, and from there DataCallback gets the bytes on the plug-in's call, delivering
 * frames and storing the stream header. CloseChannelLocked undoes this per stream and relies on
 * Active still being true. Here -1 stands for no login, while stream handles count only when above
 * 0.
 */
#include "HarrowDVRCore.h"

#include <algorithm>

#include "DEVConst.h"
#include "ONVDVRsdk.h"
#include "compat/bytes.h"
#include "support/common/ComObjectAPI.h"

namespace {

constexpr int kNameBuffer = 260;
constexpr int kColorCommand = 4097, kColorRecord = 16;
constexpr int kStreamHeaderBytes = 16;
// No PTZ table: the plug-in takes the program's codes.
constexpr TPluginDVR::TPtzTable kSameCodes = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                              22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

bool IsPreset(uint16_t command) {
  return command >= 30 && command <= 32;
}

// Frames go on as they come; the stream header (HXVS, width, height) is stored on the sub channel
// with its size, after the width and height words, so a handler of the header sees them set.
void COMPAT_STDCALL DataCallback(LONG, LONG type, const BYTE* buffer, LONG size, intptr_t user) {
  // The user value is the sub channel itself, so the sub channel has to stay alive for as long as
  // this callback is attached to the stream.
  auto* sub = reinterpret_cast<TSubChannel*>(user);
  if (!sub || !buffer || size <= 0) return;
  if (type == kPluginDataStream) {
    TPluginDVR::DeliverData(sub, buffer, size);
    return;
  }
  // Shorter headers are dropped before the words at 4 and 8 are read; other data types end here
  // too.
  if (type != kPluginDataHeader || size < kStreamHeaderBytes) return;
  TDVRChannel* channel = sub->Owner;
  TNetDVRBase* session = channel->Session;
  if (!session->LoggedIn) return;
  // SetStreamHeader and the session's handler may throw, and an exception must not travel back
  // into the plug-in that made this call.
  try {
    sub->HeaderWord2 = static_cast<int32_t>(compat::LoadLE32(buffer + 4));  // width
    sub->HeaderWord1 = static_cast<int32_t>(compat::LoadLE32(buffer + 8));  // height
    channel->SetStreamHeader(buffer, size, sub->Index);
    if (session->OnStreamHeader) session->OnStreamHeader(session);
  } catch (...) {
  }
}

}  // namespace

THarrowDVR::THarrowDVR() : TPluginDVR(VENDOR_ONVIF, nullptr, kSameCodes) {
  LoginHandle = -1;
  SharedReadAllowed = true;
}

THarrowDVR::~THarrowDVR() {
  // Shutdown is called here because virtual calls such as Api() and CloseChannelLocked still reach
  // this class's versions while this destructor runs; in the base destructor they no longer would.
  Shutdown();
}

const TPluginEntries& THarrowDVR::Api() const {
  return HarrowApi();
}

bool THarrowDVR::Startup() {
  return StartPlugin(HarrowLibrary(), ONVIFNotifyWnd, "ONVIF");
}

void THarrowDVR::Cleanup() {
  CleanupPlugin(HarrowLibrary(), ONVIFNotifyWnd);
}

void THarrowDVR::SetAlarmCallback(TPluginAlarmCallback Callback, intptr_t UserData) {
  if (IsHarrowLoaded()) HarrowApi().SetAlarmCallback(Callback, UserData);
}

void THarrowDVR::SetActive(bool Value) {
  {
    std::lock_guard g(Lock);
    if (Value != Active) {
      if (Value) {
        Active = Login(Host, UserName, static_cast<uint16_t>(Port), Password);
        if (Active) ConnectTime = Now();
      } else {
        // Closing makes an OpenChannel that starts during the logout return -1 without waiting for
        // Lock. Active is cleared only after LogoutLocked, because CloseChannelLocked refuses to
        // close anything once Active is false.
        Closing = true;
        LogoutLocked();
        Closing = false;
        Active = false;
      }
    }
  }
  // Lock has been released by now, so a handler does not run inside the locked section.
  if (!Destroying && OnStateChange) OnStateChange(this);
}

bool THarrowDVR::Login(const std::string& HostText, const std::string& User, uint16_t PortNumber,
                       const std::string& Pass) {
  const bool ok = TPluginDVR::Login(HostText, User, PortNumber, Pass);
  // A handle of 0 is stored as -1, the only value that StartAlarm and StopAlarmLocked take to mean
  // that nobody is logged in.
  if (LoginHandle == 0) LoginHandle = -1;
  return ok;
}

std::string THarrowDVR::ReadChannelName(LONG login, int index) {
  char buffer[kNameBuffer] = {};
  LONG length = kNameBuffer;
  if (Api().GetChannelName(login, index, buffer, &length) <= 0) return {};
  // The length was written by the plug-in, so it is held to 0..260: an answer of 300 becomes 260
  // and -1 becomes 0, and the length handed on stays within the buffer.
  return NameText(buffer, static_cast<size_t>(std::clamp<LONG>(length, 0, kNameBuffer)), kNameBuffer);
}

int THarrowDVR::OpenChannel(uint8_t Channel, uint8_t, uint8_t Sub, HWND PlayWindow) {
  if (Closing) return -1;
  std::lock_guard g(Lock);
  // Checked again under Lock, since a logout may have finished while this call was waiting.
  if (!LoggedIn) return -1;
  if (Sub > 1) Sub = 1;
  if (!GetChannel(Channel)) return -1;
  const LONG handle = Api().OpenChannel(LoginHandle, Channel, 0, Sub, reinterpret_cast<intptr_t>(PlayWindow), 0);
  // Only a positive handle is bound to the sub channel. A 0 is reported as -1, and a negative
  // answer goes back to the caller unchanged.
  if (handle > 0) BindStream(Channel, Sub, handle, &DataCallback);
  return handle == 0 ? -1 : handle;
}

bool THarrowDVR::CloseChannelLocked(int Handle) {
  if (!Active || Handle <= 0) return false;
  // The callback is detached before the stream is closed, so that frames stop going to the sub
  // channel before its handle is removed.
  Api().SetDataCallback(Handle, nullptr, 0);
  if (!Api().CloseChannel(Handle)) return ClosedAnyway();
  RemoveStreamHandle(Handle);
  return true;
}

void THarrowDVR::MakeIFrame(uint8_t Channel, bool Sub) {
  if (LoggedIn) Api().MakeIFrame(LoginHandle, Channel, Sub ? 1 : 0);
}

int THarrowDVR::PtzSpeed(uint16_t Command, uint16_t Speed) {
  // Presets 30 to 32 carry a number in Speed, so a 0 must pass unchanged there; for a movement
  // such as code 10, a 0 goes out as 1.
  return Speed == 0 && !IsPreset(Command) ? 1 : Speed;
}

int THarrowDVR::PTZControl(uint8_t Channel, uint16_t Command, uint16_t Speed) {
  if (!LoggedIn) return 0;
  return Api().PTZControl(LoginHandle, Channel, Command, PtzSpeed(Command, Speed));
}

int THarrowDVR::PTZStopControl(uint8_t Channel, uint16_t Command, uint16_t Speed) {
  if (!LoggedIn) return 0;
  return Api().PTZStopControl(LoginHandle, Channel, Command, Speed);
}

bool THarrowDVR::PTZControlEx(uint8_t Channel, int Command, const std::vector<uint16_t>& Values) {
  return TNetDVRBase::PTZControlEx(Channel, Command, Values);
}

bool THarrowDVR::DeviceControl(uint8_t Mode) {
  if (Mode > 1) return false;
  return Api().DeviceControl(LoginHandle, Mode, 0) != 0;
}

bool THarrowDVR::StartAlarm() {
  if (!LoggedIn) return false;
  AlarmHandle = -1;
  LONG result = 0;
  if (const LONG login = LoginHandle; login != -1) {
    // An alarm still running on this login is stopped first, so a repeated StartAlarm begins anew;
    // the result of that stop does not matter.
    Api().StopAlarm(login);
    result = Api().StartAlarm(login, 0, reinterpret_cast<intptr_t>(this));
  }
  AlarmArmed = result != 0;
  return AlarmArmed;
}

bool THarrowDVR::StopAlarm() {
  return StopAlarmLocked();
}

bool THarrowDVR::StopAlarmLocked() {
  const LONG login = LoginHandle;
  // Without a login there is nothing to stop, which counts as success. If the plug-in refuses the
  // stop, AlarmArmed keeps its value.
  if (login == -1) return true;
  if (!Api().StopAlarm(login)) return false;
  AlarmArmed = false;
  return true;
}

bool THarrowDVR::SetTime(const SYSTEMTIME& Time) {
  const SYSTEMTIME copy = Time;
  return Api().SetTimer(LoginHandle, &copy, sizeof copy) != 0;
}

int THarrowDVR::SetDVRConfig(int Channel, int Command, int Size, void* Buffer) {
  if (!LoggedIn || Command == 0 || !Buffer || Size < 0) return 0;
  // Only the low byte of the answer is returned, so 1 stays 1 and -1 comes back as 255.
  return Api().SetDVRConfig(LoginHandle, Command, Channel, Buffer, Size) & 0xFF;
}

std::array<int32_t, 4> THarrowDVR::ColorWords(int Brightness, int Contrast, int Saturation, int Hue) {
  std::array<int32_t, 4> words{};
  size_t i = 0;
  // Saturation goes before contrast, unlike the parameter order. The scaling truncates: 60 gives
  // 153, 100 gives 255, and 50 is sent as -1 instead of 127.
  for (const int v : {Brightness, Saturation, Contrast, Hue}) words[i++] = v == 50 ? -1 : v * 255 / 100;
  return words;
}

int THarrowDVR::SetVideoColor(int Channel, int Brightness, int Contrast, int Saturation, int Hue) {
  uint8_t record[kColorRecord] = {};
  const auto words = ColorWords(Brightness, Contrast, Saturation, Hue);
  for (size_t i = 0; i < words.size(); ++i) compat::StoreLE32(record + 4 * i, static_cast<uint32_t>(words[i]));
  return Api().SetDVRConfig(LoginHandle, kColorCommand, Channel, record, kColorRecord);
}

bool THarrowDVR::GetVideoColor(int Channel, int& Brightness, int& Contrast, int& Saturation, int& Hue) {
  uint8_t record[kColorRecord] = {};
  LONG size = kColorRecord;
  const LONG result = Api().GetDVRConfig(LoginHandle, kColorCommand, Channel, record, &size);
  if (result) {
    // Scales back with truncation, so values can lose one step on a round trip: 60 is sent as 153
    // and reads as 60, but 33 is sent as 84 and reads as 32. When the read fails, the caller's
    // four values are left untouched.
    auto word = [&](int i) { return static_cast<int32_t>(compat::LoadLE32(record + 4 * i)) * 100 / 255; };
    Brightness = word(0);
    Saturation = word(1);
    Contrast = word(2);
    Hue = word(3);
  }
  return result != 0;
}
