#pragma once
// TDHNetDVR: the session of a DH device (class code 1) over the DH make's plug-in (DHDVRsdk,
// entries NVR_...), on the plug-in road of TPluginDVR with the DH differences: channel names from
// the channel record (configuration 3, the 32 characters at 4), stream header "DHAV" and only data
// of kind 0 delivered, the DH PTZ table with preset numbers passed as they are, the clock as
// configuration 8 and the colour written to configuration 3 but read from configuration 4.
//
// SetActive sets Active to the value asked for before it logs in or out, and fires OnStateChange
// after every change it attempts (also while the session is being destroyed). Lock serialises
// SetActive, OpenChannel, CloseChannel, StartAlarm and StopAlarm, as on the XM road; streams
// close and the alarm stops whatever Active says, so the logout of SetActive (false) closes them
// all. A broken DH login is found by the reconnect thread's pings: no handler is attached to the
// DH notify window.

#include "PluginDVRCore.h"

class TDHNetDVR : public TPluginDVR {
 public:
  TDHNetDVR();
  ~TDHNetDVR() override;

  // Class-level operations. Startup binds the DH plug-in; when it is loaded it makes the DH
  // notify window when missing and starts the plug-in; returns whether it is loaded.
  static bool Startup();
  static void Cleanup();
  static void SetAlarmCallback(TPluginAlarmCallback Callback, intptr_t UserData);

  void SetActive(bool Value) override;
  bool RefreshChannelNames() override;
  void MakeIFrame(uint8_t Channel, bool Sub) override;
  int PTZControl(uint8_t Channel, uint16_t Command, uint16_t Speed) override;
  int PTZStopControl(uint8_t Channel, uint16_t Command, uint16_t Speed) override;
  int RestoreConfig() override { return 0; }
  bool StartAlarm() override;
  bool StopAlarm() override;
  // Configuration 8: six 32-bit values, year, month, day, hour, minute, second.
  bool SetTime(const SYSTEMTIME& Time) override;
  int SetVideoColor(int Channel, int Brightness, int Contrast, int Saturation, int Hue) override;
  bool GetVideoColor(int Channel, int& Brightness, int& Contrast, int& Saturation, int& Hue) override;

  // The DH command of a program PTZ code (10..32; any other code 255) and the value it sends:
  // preset numbers (30..32) as they are, speeds as Speed * 8 / 100 rounded half to even, at least 1.
  static int PtzCommand(uint16_t Command);
  static int PtzValue(uint16_t Command, uint16_t Speed);

 protected:
  const TPluginEntries& Api() const override;
  std::string ReadChannelName(LONG Login, int Index) override;
  bool CloseChannelLocked(int Handle) override;
  bool StopAlarmLocked() override;
  TPluginDataCallback StreamCallback() const override;

 private:
  bool ReadName(LONG Login, int Index, std::string* Name);
  int Ptz(bool Stop, uint8_t Channel, uint16_t Command, uint16_t Speed);
};
