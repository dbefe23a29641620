#pragma once
// THikNetDVR: the discovery library's core for the make codes 0 and 5, over HCNetSDK
// (libHCNetSDK.so, linked by name). LAN search and re-addressing go through the search plug-in
// Probel, bound at run time by BindProbelLibrary. Talk audio uses the SDK's G.722 and G.711 coders.
//
// Device channels: the session's channel index i is the device's i-th channel, its analogue
// channels first (numbered from the login answer's first channel) and then its IP channels
// (from the first digital channel); a hybrid device with 4 analogue channels from 1 and 2 IP
// channels from 33 has ChannelCount 6 and channels 1 to 4, 33, 34, as the client's Hik session
// counts them; names are read (at login and by RefreshChannelNames) from those numbers. The other
// configuration operations send the caller's channel index + 1.
//
// Threads: the SDK's data and voice callbacks fire the session's events on the SDK's threads.

#include <atomic>
#include <memory>
#include <vector>

#include "scoutel/NetDVRCore.h"

namespace corvel::session::hik {
struct TRecordIo;
}

namespace scoutel {

class THikVoiceCore {
 public:
  THikVoiceCore();
  ~THikVoiceCore();
  THikVoiceCore(const THikVoiceCore&) = delete;
  THikVoiceCore& operator=(const THikVoiceCore&) = delete;
  // 1280 PCM bytes -> 80 coded bytes.
  bool EncodeG722(const uint8_t* pcm, uint8_t* out);
  // 80 coded bytes -> 1280 PCM bytes.
  bool DecodeG722(const uint8_t* in, uint8_t* pcm);
  // type 0 mu-law, 1 A-law: 320 PCM bytes <-> 160 coded bytes.
  static bool EncodeG711(int type, const uint8_t* pcm, uint8_t* out);
  static bool DecodeG711(int type, const uint8_t* in, uint8_t* pcm);

 private:
  void* encoder_ = nullptr;
  void* decoder_ = nullptr;
};

// The unit's own name for it, as the other make units name theirs.
using TVoiceCore = THikVoiceCore;

class THikNetDVR : public TNetDVRBase {
 public:
  static const TNetDVRClass Class;
  // Class operations: Startup always succeeds (HCNetSDK started, Probel bound, the notify window
  // registered unless keepSdk); Cleanup stops the SDK and frees the window.
  static bool Startup(bool keepSdk);
  static void Cleanup();
  static int SetAlarmCallback(void* callback, intptr_t user);

  THikNetDVR();
  ~THikNetDVR() override;

  int GetLastError() override;
  bool IsTalking() override { return TalkHandle != -1; }
  int GetCapability() override { return 1; }
  int GetSDKVersion() override;
  void SetActive(bool on) override;
  void SetConnectTime(int timeoutMs, int tries) override;
  bool IsTimedOut() override;
  bool Login(const std::string& host, const std::string& user, const std::string& password, uint16_t port) override;
  int Logout() override;
  int OpenChannel(uint8_t channel, uint8_t linkMode, uint8_t sub, HWND window) override;
  bool SetDrawCallback(void* callback, intptr_t user) override;
  int CloseChannel(int handle) override;
  void MakeIFrame(uint8_t channel, uint8_t sub) override;
  int PTZControl(uint8_t channel, uint8_t code, uint16_t value) override;
  int PTZStopControl(uint8_t channel, uint8_t code, uint16_t value) override;
  int CaptureImage(uint8_t channel, uint16_t pictureSize, const std::string& fileName) override;
  bool VoiceComStart() override;
  void VoiceComStop() override;
  int SetVoiceComData(const void* pcm, int bytes) override;
  int RestoreConfig() override;
  int SaveConfig() override;
  int DeviceControl(uint8_t mode) override;
  int StartDeviceRecord(uint8_t channel, int mode) override;
  int StopDeviceRecord(uint8_t channel) override;
  int SetShowString(uint8_t channel, std::span<const TShowText> texts, int count) override;
  int StartAlarm() override;
  int StopAlarm() override;
  int SetTime(const SYSTEMTIME& time) override;
  bool RefreshChannelNames() override;
  bool SetDVRConfig(int channel, int command, void* buffer, int size) override;
  int GetDVRConfig(int channel, int command, void* buffer, int size) override;
  int GetWorkState(int& mask) override;
  bool GetVoiceFormat(TVoiceFormat& format) override;
  int SearchDevice(int timeoutMs, TSearchResult* buffer, int& count) override;
  int SearchClose() override;
  int SetDevice(int index, const std::string& user, const std::string& password, TSearchResult* record) override;
  bool GetShowString(uint8_t channel, std::span<TShowText> texts, int& count) override;
  int SetOSD(uint8_t channel, int show, int x, int y, int type, int attributes, int week) override;
  bool GetOSD(uint8_t channel, int& show, int& x, int& y, int& type, int& attributes, int& week) override;
  int SetNetConfig(uint8_t channel, const std::string& ip, uint16_t port, const std::string& mask,
                   const std::string& ipServer, const std::string& gateway) override;
  bool GetNetConfig(uint8_t channel, std::string& ip, uint16_t& port, std::string& mask, std::string& ipServer,
                    std::string& gateway) override;
  int SetVideoColor(uint8_t channel, int brightness, int contrast, int saturation, int hue) override;
  bool GetVideoColor(uint8_t channel, int& brightness, int& contrast, int& saturation, int& hue) override;
  int SetCompression(uint8_t channel, int quality, int streamType, int resolution, int frameRate, int bitrateType,
                     int bitrate) override;
  bool GetCompression(uint8_t channel, int& quality, int& streamType, int& resolution, int& frameRate, int& bitrateType,
                      int& bitrate) override;

  // The device's number of the channel index (see above); -1 for an index it does not have.
  int DeviceChannel(int index) const;

  std::unique_ptr<THikVoiceCore> VoiceCore;
  std::atomic<bool> LoggedIn{false};
  void* DrawCallback = nullptr;
  intptr_t DrawUser = 0;
  uint8_t StartDigitalChannel = 0;
  uint8_t IPChannelCount = 0;
  std::atomic<compat::TDateTime> LastVoiceSent{0};
  std::atomic<compat::TDateTime> LastVoiceReceived{0};
  int32_t LoginHandle = -1;
  int32_t TalkHandle = -1;

 private:
  void CloseOpenStreams();
  // Reads a record for the getters of operations 46 to 53: false unless exactly size bytes came.
  bool ReadRecord(uint8_t channel, int command, std::vector<uint8_t>& record);
  // ReadRecord and the write of index + 1, for the session base's configuration operations.
  corvel::session::hik::TRecordIo RecordIo();
  std::vector<int> device_channels_;  // index -> device channel, from the last login
};

// Binds Probel (once per process; freed at library unload). Its six entries may each be missing.
void BindProbelLibrary();
bool ProbelLoaded();

}  // namespace scoutel
