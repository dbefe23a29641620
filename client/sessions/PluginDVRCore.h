#pragma once
// TPluginDVR: the one session over a device plug-in, driven by its make's row (TPluginMake,
// PluginPolicies.h): logins through the plug-in's Login, a second login that carries only the sub
// streams where the row says so, streams whose data callback reaches OnData (the kinds the row
// lets pass) and the plug-in's own stream header, PTZ through the row's command table, talk as
// A-law frames, alarms, record texts and configuration blocks in the row's forms. The makes'
// classes (TMarlinDVR, THarrowDVR, TDHNetDVR) only pass their rows.
//
// Locks: Lock serialises SetActive, OpenChannel, CloseChannel (and the logout inside SetActive),
// and StartAlarm and StopAlarm where the row says; Closing lets an OpenChannel that comes during a
// logout return at once. The handles read by the plug-in's callbacks are atomic. Callbacks (data,
// talk) run on the plug-in's threads; the plug-in stops a stream's callback before CloseChannel
// returns, and the session closes every stream and the talk before it is freed, so no callback
// finds it freed.

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "client/sessions/DVRNofityWnd.h"
#include "client/sessions/NetDVRCore.h"
#include "client/sessions/PluginBinding.h"
#include "client/sessions/PluginPolicies.h"
#include "client/sessions/VoiceCore.h"
#include "plugins/common/PtzCodes.h"
#include "plugins/session/PluginConfig.h"

class TPluginDVR : public TNetDVRBase {
 public:
  explicit TPluginDVR(const pluginmakes::TPluginMake& Row);
  ~TPluginDVR() override;

  int GetLastError() override;
  bool IsTalking() override { return TalkHandle > 0; }
  int GetCapability() override { return 1; }
  int GetSDKVersion() override;
  void SetActive(bool Value) override;
  void SetConnectTime(int) override {}
  bool IsTimedOut() override { return TalkIdle(); }
  bool Login(const std::string& Host, const std::string& UserName, uint16_t Port, const std::string& Password) override;
  int Logout() override;
  int OpenChannel(uint8_t Channel, uint8_t LinkMode, uint8_t Sub, HWND PlayWindow) override;
  bool SetDrawCallback(void* Callback, void* UserData) override;
  bool CloseChannel(int Handle) override;
  void MakeIFrame(uint8_t Channel, bool Sub) override;
  int PTZControl(uint8_t Channel, uint16_t Command, uint16_t Speed) override;
  bool PTZControlEx(uint8_t Channel, int Command, const std::vector<uint16_t>& Values) override;
  int PTZStopControl(uint8_t Channel, uint16_t Command, uint16_t Speed) override;
  bool CaptureImage(uint8_t, uint16_t, const std::string&) override { return false; }
  bool VoiceComStart() override;
  void VoiceComStop() override;
  int SetVoiceComData(const void* Buffer, int Size) override;
  int RestoreConfig() override;
  int SaveConfig() override { return 0; }
  bool DeviceControl(uint8_t Mode) override;
  bool StartDeviceRecord(uint8_t Channel, int RecordType) override;
  bool StopDeviceRecord(uint8_t Channel) override;
  bool SetShowString(int Channel, const std::vector<TShowText>& Texts, int Count) override;
  bool StartAlarm() override;
  bool StopAlarm() override;
  bool SetTime(const SYSTEMTIME& Time) override;
  bool RefreshChannelNames() override;
  int SetDVRConfig(int Channel, int Command, int Size, void* Buffer) override;
  int GetDVRConfig(int Channel, int Command, int Size, void* Buffer) override;
  int GetWorkState(int& Mask) override {
    Mask = 0;
    return 0;
  }
  int SearchDevice(int Timeout, void* Buffer, int* BufferBytes) override;
  int SearchClose() override;
  int SetDevice(int Index, const std::string& UserName, const std::string& Password, void* Record) override;
  bool GetShowString(int Channel, std::vector<TShowText>& Texts, int& Count) override;
  int SetOSD(int Channel, int Show, uint16_t X, uint16_t Y, uint8_t OSDType, uint8_t OSDAttrib,
             uint8_t DispWeek) override;
  bool GetOSD(int Channel, int& Show, int& X, int& Y, int& OSDType, int& OSDAttrib, int& DispWeek) override;
  int SetNetConfig(int Channel, const std::string& IP, uint16_t Port, const std::string& Mask,
                   const std::string& IPServer, const std::string& Gateway) override;
  bool GetNetConfig(int Channel, std::string& IP, uint16_t& Port, std::string& Mask, std::string& IPServer,
                    std::string& Gateway) override;
  int SetVideoColor(int Channel, int Brightness, int Contrast, int Saturation, int Hue) override;
  bool GetVideoColor(int Channel, int& Brightness, int& Contrast, int& Saturation, int& Hue) override;
  int SetCompression(int Channel, uint8_t Quality, uint8_t StreamType, uint8_t Resolution, int FrameRate,
                     uint8_t BitrateType, int Bitrate) override;
  bool GetCompression(int Channel, int& Quality, int& StreamType, int& Resolution, int& FrameRate, int& BitrateType,
                      int& Bitrate) override;

  // Class-level start-up of a make's plug-in: binds it; once it is loaded, makes the make's notify
  // window (on NotifyDispatcher(); the trace names the make when there is none) when missing,
  // hands the window to the plug-in's SetExceptMessage (WM_DVR_NOTIFY) and starts the plug-in.
  // True when the plug-in is loaded.
  static bool StartPlugin(const pluginmakes::TPluginMake& Row);
  // The plug-in's Cleanup when it is loaded; the notify window is freed.
  static void CleanupPlugin(const pluginmakes::TPluginMake& Row);
  // The plug-in's SetAlarmCallback when it is loaded.
  static void SetPluginAlarmCallback(const pluginmakes::TPluginMake& Row, TPluginAlarmCallback Callback,
                                     intptr_t UserData);

  // A data block of a stream: the session's OnData, the sub channel's LastData, the channel's
  // OnData (plug-in thread; nothing once the session is logged out).
  static void DeliverData(TSubChannel* Sub, const BYTE* Buffer, LONG Size);

  // The value a PTZ command sends on the table rule: presets (30..32) Speed + 1, others
  // Speed * 8 / 100 rounded half to even and at least 1.
  static int PtzValue(uint16_t Command, uint16_t Speed);

  const pluginmakes::TPluginMake& Row;

  std::unique_ptr<TVoiceCore> VoiceCore;
  void* DrawCallback = nullptr;
  void* DrawUserData = nullptr;
  std::atomic<int32_t> SubStreamCount{0};  // sub streams open on SubLoginHandle
  std::mutex Lock;
  std::atomic<bool> Closing{false};
  std::atomic<int32_t> LoginHandle{0};     // 0 before the first login, -1 after a logout
  std::atomic<int32_t> SubLoginHandle{0};  // 0 when none
  std::atomic<int32_t> TalkHandle{0};      // 0 when no talk

 protected:
  // The make's plug-in; only called while it is loaded (a session exists only then).
  const TPluginEntries& Api() const { return Row.Library().Api(); }
  bool Passes(pluginmakes::TGate Gate) const;
  // The logout, a stream's close and the alarm's stop, each for a caller that holds Lock.
  int LogoutLocked();
  bool CloseChannelLocked(int Handle);
  bool StopAlarmLocked();
  // After the plug-in's CloseChannel failed: the failure is logged; true when its code says the
  // stream was closed already.
  bool ClosedAnyway();
  // The name bytes a plug-in returned (GB2312, up to Length or a NUL), cut to Chars bytes
  // without splitting a double-byte character.
  static std::string NameText(const char* Bytes, size_t Length, size_t Chars);

 private:
  bool Answered() const { return Row.Config == pluginmakes::TConfigForm::Answered; }
  void Shutdown();
  // The name of channel Index as the plug-in gives it; nothing when it gives none.
  std::optional<std::string> ReadName(LONG Login, int Index, int Chars);
  // The configuration operations' core over this session's record I/O and its make's row.
  corvel::session::plugin::TPluginConfig Config();
  bool SetRecordChar(uint8_t Channel, char Value);
  int Ptz(bool Stop, uint8_t Channel, uint16_t Command, uint16_t Speed);
  std::string LoginAddress() const;
  // An opened stream: the data callback bound to its sub channel (none without UseDataCallback),
  // and the stream recorded.
  void BindStream(uint8_t Channel, uint8_t Sub, LONG Handle);

  bool shut_down_ = false;
};

// A make's session class: the plug-in session on the make's row, with the class-level operations
// (Startup, Cleanup, SetAlarmCallback) on that row. A make's class adds only what is its own.
template <const pluginmakes::TPluginMake& MakeRow>
class TPluginMakeDVR : public TPluginDVR {
 public:
  TPluginMakeDVR() : TPluginDVR(MakeRow) {}

  // Startup binds the make's plug-in; when it is loaded it makes the make's notify window when
  // missing and starts the plug-in; returns whether it is loaded.
  static bool Startup() { return StartPlugin(MakeRow); }
  static void Cleanup() { CleanupPlugin(MakeRow); }
  static void SetAlarmCallback(TPluginAlarmCallback Callback, intptr_t UserData) {
    SetPluginAlarmCallback(MakeRow, Callback, UserData);
  }
};
