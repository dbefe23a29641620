#pragma once
// THikNetDVR: the session of a Hik device over HCNetSDK.dll, and the fallback session class of
// the device manager. Every per-channel call goes to the device's own channel number through
// ChannelMap (analogue channels from StartChannel, IP channels from IPStartChannel), rebuilt at
// every login from what the device reports; an index outside it fails the call and sends nothing.
//
// Threads: the data and talk callbacks run on SDK threads and fire the events there. Login,
// Logout and SetActive rely on their callers for ordering (reconnect thread, disconnect thread,
// stream manager); the fields read by the callbacks are atomic.

#include <array>
#include <atomic>
#include <memory>

#include "client/sessions/NetDVRCore.h"
#include "client/sessions/VoiceCore.h"

namespace corvel::session::hik {
struct TRecordIo;
}

class THikNetDVR : public TNetDVRBase {
 public:
  THikNetDVR();
  ~THikNetDVR() override;

  // Class-level operations (slots 7, 8, 9).
  // Starts the SDK, makes the Hik notify window on NotifyDispatcher() and registers it for
  // WM_DVR_NOTIFY. Always true.
  static bool Startup();
  static void Cleanup();
  static void SetAlarmCallback(void* Callback, void* UserData);

  int GetLastError() override;
  bool IsTalking() override { return TalkHandle != -1; }
  int GetCapability() override { return 1; }
  int GetSDKVersion() override;
  void SetActive(bool Value) override;
  void SetConnectTime(int WaitTime) override;
  bool IsTimedOut() override { return TalkIdle(); }
  bool Login(const std::string& Host, const std::string& UserName, uint16_t Port, const std::string& Password) override;
  int Logout() override;
  int OpenChannel(uint8_t Channel, uint8_t LinkMode, uint8_t Sub, HWND PlayWindow) override;
  bool SetDrawCallback(void* Callback, void* UserData) override;
  bool CloseChannel(int Handle) override;
  void MakeIFrame(uint8_t Channel, bool Sub) override;
  int PTZControl(uint8_t Channel, uint16_t Command, uint16_t Speed) override;
  int PTZStopControl(uint8_t Channel, uint16_t Command, uint16_t Speed) override;
  bool CaptureImage(uint8_t Channel, uint16_t PictureSize, const std::string& FileName) override;
  bool VoiceComStart() override;
  void VoiceComStop() override;
  int SetVoiceComData(const void* Buffer, int Size) override;
  int RestoreConfig() override;
  int SaveConfig() override;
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
  int GetWorkState(int& Mask) override;
  bool GetVoiceFormat(WAVEFORMATEX& Format) override;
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

  // The device's channel number of a channel index; -1 outside 0 .. ChannelCount - 1 (entries
  // past the last login's channels hold -1).
  int SdkChannel(int Index) const;

  std::unique_ptr<TVoiceCore> VoiceCore;
  void* DrawCallback = nullptr;
  void* DrawUserData = nullptr;
  uint8_t StartChannel = 0;
  uint8_t IPStartChannel = 0;
  uint8_t IPChannelCount = 0;
  std::array<std::atomic<int32_t>, 65> ChannelMap{};
  std::atomic<int32_t> LoginHandle{-1};
  std::atomic<int32_t> TalkHandle{-1};

 private:
  // Reads the record of a configuration helper: false unless a full record came back.
  bool ReadRecord(int Channel, int Command, std::vector<uint8_t>& Record);
  int WriteRecord(int Channel, int Command, std::vector<uint8_t>& Record);
  // The two above, for the session base's configuration operations.
  corvel::session::hik::TRecordIo RecordIo();
};
