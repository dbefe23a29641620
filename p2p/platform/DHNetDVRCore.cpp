/*
 * Adapts the TPluginDVR session to the DH plug-in: requests go out through the entries of Api()
 * with the login handle, and stream buffers come back through StreamData, which hands them to the
 * base class. Names, colours and the clock travel as fixed-size little-endian byte records, laid
 * out by the constants below. SetActive, StartAlarm and StopAlarm take Lock themselves, while
 * methods whose names end in Locked leave that to their caller.
 */
#include "DHNetDVRCore.h"

#include <cstring>
#include <vector>

#include "DEVConst.h"
#include "DHDVRsdk.h"
#include "compat/bytes.h"
#include "support/common/ComObjectAPI.h"

namespace {

constexpr int kChannelCommand = 3, kChannelRecord = 340, kNameOffset = 4, kNameChars = 32;
// Colours are read from one record (command 4, bytes 56 to 59) but written into another, the
// channel record of command 3, at bytes 208 to 211.
constexpr int kColorReadCommand = 4, kColorReadRecord = 100, kColorReadAt = 56;
constexpr int kColorWrittenAt = 208;
constexpr int kClockCommand = 8, kClockRecord = 24;

// Only data of kind 0 is the stream's: the plug-in's other kinds carry nothing the session plays.
void COMPAT_STDCALL StreamData(LONG, LONG type, const BYTE* buffer, LONG size, intptr_t user) {
  // The user value is the TSubChannel the stream was opened for, carried through the plug-in as an
  // integer.
  if (type == kPluginDataStream) TPluginDVR::DeliverData(reinterpret_cast<TSubChannel*>(user), buffer, size);
}

bool IsPreset(uint16_t command) {
  return command >= 30 && command <= 32;
}

}  // namespace

TDHNetDVR::TDHNetDVR() : TPluginDVR(VENDOR_DH, "DHAV", ptzcodes::kDhCommands) {
  SharedReadAllowed = true;
}

TDHNetDVR::~TDHNetDVR() {
  // Done here because virtual calls from the base destructor would no longer reach this class's
  // overrides.
  Shutdown();
}

const TPluginEntries& TDHNetDVR::Api() const {
  return DHApi();
}

bool TDHNetDVR::Startup() {
  return StartPlugin(DHLibrary(), DHNotifyWnd, "DH");
}

void TDHNetDVR::Cleanup() {
  CleanupPlugin(DHLibrary(), DHNotifyWnd);
}

void TDHNetDVR::SetAlarmCallback(TPluginAlarmCallback Callback, intptr_t UserData) {
  // Without the loaded library the callback is dropped, not kept for later.
  if (IsDHLoaded()) DHApi().SetAlarmCallback(Callback, UserData);
}

void TDHNetDVR::SetActive(bool Value) {
  {
    std::lock_guard g(Lock);
    // Setting the present state again does nothing and does not notify.
    if (Value == Active) return;
    Active = Value;
    if (Value) {
      // A failed login puts Active back to false, yet OnStateChange below still runs, so a handler
      // has to look at the state.
      Active = Login(Host, UserName, static_cast<uint16_t>(Port), Password);
      if (Active) ConnectTime = Now();
    } else {
      Closing = true;
      LogoutLocked();
      Closing = false;
    }
  }
  // Called after the lock is released, so the handler does not hold up other threads and may
  // itself use methods that take Lock.
  if (OnStateChange) OnStateChange(this);
}

bool TDHNetDVR::ReadName(LONG LoginId, int Index, std::string* Name) {
  std::vector<uint8_t> rec(kChannelRecord, 0);
  // The record opens with its own size: 340 is stored as 0x54 0x01.
  compat::StoreLE16(rec.data(), kChannelRecord);
  LONG size = kChannelRecord;
  // The size comes back as the length delivered. 36 bytes are enough, since the name fills bytes 4
  // to 35.
  if (!Api().GetDVRConfig(LoginId, kChannelCommand, Index, rec.data(), &size) || size < kNameOffset + kNameChars)
    return false;
  *Name = NameText(reinterpret_cast<const char*>(rec.data() + kNameOffset), kNameChars, kNameChars);
  return true;
}

// A failed read and an empty name look the same to the caller; ReadName tells them apart.
std::string TDHNetDVR::ReadChannelName(LONG LoginId, int Index) {
  std::string name;
  return ReadName(LoginId, Index, &name) ? name : std::string();
}

// One failure does not end the loop: that channel's name is cleared and the result becomes false.
// Indexes without a channel object are skipped and do not count as failures.
bool TDHNetDVR::RefreshChannelNames() {
  if (!LoggedIn) return false;
  bool all = true;
  const int count = ChannelCount;
  for (int i = 0; i < count; ++i) {
    TDVRChannel* channel = GetChannel(i);
    if (!channel) continue;
    std::string name;
    if (ReadName(LoginHandle, i, &name)) {
      channel->SetName(name);
    } else {
      channel->SetName({});
      all = false;
    }
  }
  return all;
}

TPluginDataCallback TDHNetDVR::StreamCallback() const {
  return &StreamData;
}

bool TDHNetDVR::CloseChannelLocked(int Handle) {
  return Handle >= 1 && CloseStreamLocked(Handle);
}

void TDHNetDVR::MakeIFrame(uint8_t Channel, bool Sub) {
  Api().MakeIFrame(LoginHandle, Channel, Sub ? 1 : 0);
}

int TDHNetDVR::PtzCommand(uint16_t Command) {
  // Commands 10 to 32 map to table entries 0 to 22, for example 30 to entry 20; any other command
  // gives 255.
  return Command >= 10 && Command <= 32 ? ptzcodes::kDhCommands[Command - 10] : 255;
}

int TDHNetDVR::PtzValue(uint16_t Command, uint16_t Speed) {
  // For commands 30 to 32 the speed argument goes to the plug-in unchanged; the base class
  // converts it for the rest.
  return IsPreset(Command) ? Speed : TPluginDVR::PtzValue(Command, Speed);
}

int TDHNetDVR::Ptz(bool Stop, uint8_t Channel, uint16_t Command, uint16_t Speed) {
  if (!LoggedIn) return 0;
  const auto entry = Stop ? Api().PTZStopControl : Api().PTZControl;
  return entry(LoginHandle, Channel, PtzCommand(Command), PtzValue(Command, Speed));
}

int TDHNetDVR::PTZControl(uint8_t Channel, uint16_t Command, uint16_t Speed) {
  return Ptz(false, Channel, Command, Speed);
}

int TDHNetDVR::PTZStopControl(uint8_t Channel, uint16_t Command, uint16_t Speed) {
  return Ptz(true, Channel, Command, Speed);
}

bool TDHNetDVR::StartAlarm() {
  std::lock_guard g(Lock);
  AlarmHandle = -1;
  if (LoginHandle <= 0) return false;
  // Any earlier arming is ended first; its result does not matter here.
  Api().StopAlarm(LoginHandle);
  const LONG result = Api().StartAlarm(LoginHandle, 0, reinterpret_cast<intptr_t>(this));
  // Only the low byte of the result decides: 0x100 would count as not armed.
  AlarmArmed = (result & 0xFF) != 0;
  return AlarmArmed;
}

bool TDHNetDVR::StopAlarm() {
  std::lock_guard g(Lock);
  return StopAlarmLocked();
}

bool TDHNetDVR::StopAlarmLocked() {
  const LONG result = Api().StopAlarm(LoginHandle);
  // If the plug-in refuses, the alarm is still regarded as armed.
  if (result) AlarmArmed = false;
  return result != 0;
}

bool TDHNetDVR::SetTime(const SYSTEMTIME& Time) {
  uint8_t rec[kClockRecord];
  const WORD fields[6] = {Time.wYear, Time.wMonth, Time.wDay, Time.wHour, Time.wMinute, Time.wSecond};
  // Six 32-bit fields fill all 24 bytes, so the record needs no clearing; weekday and milliseconds
  // are not sent.
  for (int i = 0; i < 6; ++i) compat::StoreLE32(rec + i * 4, fields[i]);
  return SetDVRConfig(0, kClockCommand, kClockRecord, rec) != 0;
}

int TDHNetDVR::SetVideoColor(int Channel, int Brightness, int Contrast, int Saturation, int Hue) {
  std::vector<uint8_t> rec(kChannelRecord, 0);
  compat::StoreLE16(rec.data(), kChannelRecord);
  // The present record is read first so that the write below changes four bytes and keeps the
  // other settings. A short or failed read returns 0 with nothing written.
  if (GetDVRConfig(Channel, kChannelCommand, kChannelRecord, rec.data()) < kChannelRecord) return 0;
  // The casts keep the low byte only, so 256 would be written as 0.
  rec[kColorWrittenAt] = static_cast<uint8_t>(Brightness);
  rec[kColorWrittenAt + 1] = static_cast<uint8_t>(Contrast);
  rec[kColorWrittenAt + 2] = static_cast<uint8_t>(Saturation);
  rec[kColorWrittenAt + 3] = static_cast<uint8_t>(Hue);
  return SetDVRConfig(Channel, kChannelCommand, kChannelRecord, rec.data());
}

bool TDHNetDVR::GetVideoColor(int Channel, int& Brightness, int& Contrast, int& Saturation, int& Hue) {
  std::vector<uint8_t> rec(kColorReadRecord, 0);
  compat::StoreLE32(rec.data(), kColorReadRecord);
  // On failure the caller's four variables stay untouched.
  if (GetDVRConfig(Channel, kColorReadCommand, kColorReadRecord, rec.data()) < kColorReadRecord) return false;
  Brightness = rec[kColorReadAt];
  Contrast = rec[kColorReadAt + 1];
  Saturation = rec[kColorReadAt + 2];
  Hue = rec[kColorReadAt + 3];
  return true;
}
