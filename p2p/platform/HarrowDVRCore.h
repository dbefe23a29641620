#pragma once
// THarrowDVR: the session of an ONVIF camera (class code 6) over the plug-in Harrow, on the
// plug-in road of TPluginDVR with the ONVIF differences: one login (no second login for sub
// streams), the stream header the plug-in sends itself (HXVS, whose width and height the sub
// channel keeps), PTZ codes passed to the plug-in as they are, the colour block 4097 scaled to
// 0..255, and the OSD, network and compression slots answering true without asking the device.
// A broken ONVIF session is found by the reconnect thread's pings: the plug-in posts no notice.
//
// Locks: Lock serialises SetActive, OpenChannel and CloseChannel (an open cannot slip between a
// logout's closes and its ClearStreams); the data callback takes no lock of the session.
// OnStateChange fires after every SetActive, also when nothing changed, except while the session
// is being destroyed.

#include <array>

#include "PluginDVRCore.h"

class THarrowDVR : public TPluginDVR {
 public:
  THarrowDVR();
  ~THarrowDVR() override;

  // Class-level operations. Startup binds Harrow; when it is loaded it makes the ONVIF notify
  // window (no handler is attached to it) when missing and starts the plug-in; returns whether
  // it is loaded.
  static bool Startup();
  static void Cleanup();
  static void SetAlarmCallback(TPluginAlarmCallback Callback, intptr_t UserData);

  void SetActive(bool Value) override;
  bool Login(const std::string& Host, const std::string& UserName, uint16_t Port, const std::string& Password) override;
  int OpenChannel(uint8_t Channel, uint8_t LinkMode, uint8_t Sub, HWND PlayWindow) override;
  void MakeIFrame(uint8_t Channel, bool Sub) override;
  int PTZControl(uint8_t Channel, uint16_t Command, uint16_t Speed) override;
  bool PTZControlEx(uint8_t Channel, int Command, const std::vector<uint16_t>& Values) override;
  int PTZStopControl(uint8_t Channel, uint16_t Command, uint16_t Speed) override;
  int RestoreConfig() override { return 0; }
  bool DeviceControl(uint8_t Mode) override;
  bool SetShowString(int, const std::vector<TShowText>&, int) override { return true; }
  bool StartAlarm() override;
  bool StopAlarm() override;
  bool SetTime(const SYSTEMTIME& Time) override;
  int SetDVRConfig(int Channel, int Command, int Size, void* Buffer) override;
  bool GetShowString(int, std::vector<TShowText>&, int&) override { return true; }
  int SetOSD(int, int, uint16_t, uint16_t, uint8_t, uint8_t, uint8_t) override { return 1; }
  bool GetOSD(int, int&, int&, int&, int&, int&, int&) override { return true; }
  int SetNetConfig(int, const std::string&, uint16_t, const std::string&, const std::string&,
                   const std::string&) override {
    return 1;
  }
  bool GetNetConfig(int, std::string&, uint16_t&, std::string&, std::string&, std::string&) override { return true; }
  // Each value 0..100 goes as v * 255 / 100, and 50 (the colour panel's default) as -1: the device
  // keeps its own value.
  int SetVideoColor(int Channel, int Brightness, int Contrast, int Saturation, int Hue) override;
  bool GetVideoColor(int Channel, int& Brightness, int& Contrast, int& Saturation, int& Hue) override;
  int SetCompression(int, uint8_t, uint8_t, uint8_t, int, uint8_t, int) override { return 1; }
  bool GetCompression(int, int&, int&, int&, int&, int&, int&) override { return true; }

  // The colour block's words (brightness, saturation, contrast, hue) for the panel's values.
  static std::array<int32_t, 4> ColorWords(int Brightness, int Contrast, int Saturation, int Hue);
  // The PTZ speed the plug-in gets: 0 becomes 1, except for the preset commands 30 to 32.
  static int PtzSpeed(uint16_t Command, uint16_t Speed);

 protected:
  const TPluginEntries& Api() const override;
  std::string ReadChannelName(LONG Login, int Index) override;
  bool CloseChannelLocked(int Handle) override;
  bool StopAlarmLocked() override;
};
